// Settings loader. The file is TOML; every value is checked here so that the rest of the program
// can trust the Settings it is handed. Messages never repeat a value: several are secrets.
#include "common/settings.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <sstream>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "common/ascii.h"
#include "common/errors.h"
#include "common/text.h"

namespace kavix {
namespace {

namespace fs = std::filesystem;

// Shared by defaultSettingsPath, which looks for this name beside the program, and readFile, which
// recognises it when it explains a missing file.
constexpr const char* kFileName = "kavix-server.toml";

// The settings that stand before the first table header.
constexpr std::string_view kTopLevelKeys[] = {"TransportUser",
                                              "TransportPassword",
                                              "TransportPasswordFile",
                                              "TransportCipherKey",
                                              "TransportCipherKeyFile",
                                              "Port",
                                              "ListenAddress",
                                              "MaxFrameSize",
                                              "AuthenticationTimeoutMs",
                                              "FrameTimeoutMs",
                                              "MaxConnections",
                                              "IdleTimeoutMs",
                                              "StopGraceMs",
                                              "DrainMs",
                                              "MaxWorkerThreads",
                                              "AuthenticationLogFolder",
                                              "FirstFrameTimeoutMs",
                                              "MaxUnauthenticatedPerAddress",
                                              "TlsPort",
                                              "TlsCertificateFile",
                                              "TlsKeyFile",
                                              "TlsMinimumVersion",
                                              "TlsClientCaFile",
                                              "TlsCaFile",
                                              "TlsHandshakeTimeoutMs",
                                              "SignInFreeFailures",
                                              "SignInAddressFreeFailures",
                                              "SignInMaxWaitMs",
                                              "ThrottleExemptNetworks",
                                              "ServiceAccounts",
                                              "DatabaseAliases",
                                              "ConnectionDefaults",
                                              "DataDirectory",
                                              "OdbcConnectionTemplate",
                                              "StatusListen",
                                              "StatusToken",
                                              "StatusTokenFile",
                                              "StatusMaxConnections",
                                              "ReadyDatabases",
                                              "MaxPendingReadBytes",
                                              "MaxServerPendingReadBytes",
                                              "NotificationSender",
                                              "NotificationSenderName",
                                              "NotificationTarget",
                                              "Smtp",
                                              "AddressServiceUrl",
                                              "ErrorReportFolder",
                                              "ErrorReportLimit",
                                              "ErrorReportsPerKind",
                                              "ErrorReportsPerInterval",
                                              "ErrorReportIntervalMs",
                                              "WebTrackerUrl"};

// The match is exact, so "port" is not "Port". loadSettings passes the same array to warnUnknown:
// a setting that is read there but absent from the array would take effect and still be reported
// as ignored.
bool isTopLevelKey(std::string_view key) {
    return std::find(std::begin(kTopLevelKeys), std::end(kTopLevelKeys), key) !=
           std::end(kTopLevelKeys);
}

// TOML puts every key after a table header into that table, so a top-level setting written below
// [Smtp] or [[ServiceAccounts]] is read as part of it. The hint names the header.
std::string moveAboveHint(std::string_view header) {
    return "TOML puts every key after the " + std::string(header) +
           " header into that table: move it above the first table header";
}

// The cast matters where plain char is signed: a byte of a UTF-8 text would be negative, so below
// 0x20, and would count as a control character.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Reads one TOML table and reports problems under the setting's full name.
class Reader {
  public:
    // The prefix is empty for the root table and otherwise ends in a dot, as in "Smtp." or
    // "ServiceAccounts[1].". Names, the search for a misplaced key and header() all rely on that
    // shape.
    Reader(const fs::path& file, const toml::table& table, std::string prefix)
        : file_(file), table_(table), prefix_(std::move(prefix)) {}

    // Prefix "Smtp." and key "Url" give "Smtp.Url", the name that messages use.
    std::string name(std::string_view key) const { return prefix_ + std::string(key); }

    // The problem continues the sentence after the file name, so callers pass a predicate such as
    // "is empty". This function throws and does not return, which is why the readers below can use
    // their pointers right after a check without an else branch.
    [[noreturn]] void fail(std::string_view key, std::string_view problem) const {
        throw ESettingsError("Setting \"" + name(key) + "\" in " + file_.string() + " " +
                             std::string(problem));
    }
    // `alternatives`: other ways to give it, said after "is missing".
    [[noreturn]] void missing(std::string_view key, std::string_view alternatives = {}) const {
        const std::string what = "is missing" + std::string(alternatives);
        // Only the root table searches further: a key absent there may stand below a table header,
        // and then the message names that header. Within a sub-table the plain message is enough.
        if (prefix_.empty()) {
            if (auto header = headerHolding(key)) fail(key, what + "; " + moveAboveHint(*header));
        }
        fail(key, what);
    }
    [[noreturn]] void malformed(std::string_view key, std::string_view expected) const {
        fail(key, "is malformed: expected " + std::string(expected));
    }

    // True for a value of whatever type, so a setting with a wrong type still counts as given.
    bool has(std::string_view key) const { return table_.contains(key); }
    // The pointer leads into the parsed table and is null when the key is absent.
    const toml::node* node(std::string_view key) const { return table_.get(key); }

    // The three checks give different messages for an absent, a wrongly typed and an empty
    // setting. A text of blanks passes, so callers that trim the result must test for emptiness
    // again, as readAliases does.
    std::string requiredString(std::string_view key) const {
        const toml::node* n = node(key);
        if (!n) missing(key);
        const auto* s = n->as_string();
        if (!s) malformed(key, "a text");
        if (s->get().empty()) fail(key, "is empty");
        return s->get();
    }

    // An empty text is returned as a value, not as nullopt, so that each caller decides whether
    // empty means "off" or is an error. A value of another type fails instead of passing for
    // absent.
    std::optional<std::string> optionalString(std::string_view key) const {
        const toml::node* n = node(key);
        if (!n) return std::nullopt;
        const auto* s = n->as_string();
        if (!s) malformed(key, "a text");
        return s->get();
    }

    // Both bounds are inclusive. Callers choose them to fit the type that they cast to: Port is
    // limited to 65535 before it goes into 16 bits. A number with a fraction part, such as 5.0, is
    // a TOML float and is refused.
    std::optional<std::int64_t> optionalInteger(std::string_view key, std::int64_t min,
                                                std::int64_t max) const {
        const toml::node* n = node(key);
        if (!n) return std::nullopt;
        const auto* i = n->as_integer();
        if (!i) malformed(key, "a whole number");
        const std::int64_t v = i->get();
        if (v < min || v > max) {
            malformed(key,
                      "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        }
        return v;
    }

    // Null means that the table is absent, which callers take as "use the defaults". The result
    // points into the parsed document and is valid only as long as that is.
    const toml::table* optionalTable(std::string_view key) const {
        const toml::node* n = node(key);
        if (!n) return nullptr;
        const auto* t = n->as_table();
        if (!t) malformed(key, "a table");
        return t;
    }

    // An empty array passes here, so a caller that needs an element checks for it: ServiceAccounts
    // must have a group, while DatabaseAliases may be [].
    const toml::array& requiredArray(std::string_view key) const {
        const toml::node* n = node(key);
        if (!n) missing(key);
        const auto* a = n->as_array();
        if (!a) malformed(key, "an array");
        return *a;
    }

    // Keys nobody reads are most likely typing mistakes: say so instead of ignoring them.
    void warnUnknown(std::initializer_list<std::string_view> known,
                     std::vector<std::string>* warnings) const {
        // The list's backing array lives until the end of the caller's full expression, so the
        // span stays valid throughout this call.
        warnUnknown(std::span<const std::string_view>(known.begin(), known.size()), warnings);
    }
    void warnUnknown(std::span<const std::string_view> known,
                     std::vector<std::string>* warnings) const {
        // Null means that the caller wants no warnings; the client and site loaders work that way.
        if (!warnings) return;
        for (const auto& [k, v] : table_) {
            if (std::find(known.begin(), known.end(), k.str()) != known.end()) continue;
            std::string warning =
                "Unknown setting \"" + name(k.str()) + "\" in " + file_.string() + " is ignored";
            // The hint is left out for an inline table: Smtp = { ... } ends at its brace and
            // cannot take in the lines after it. With a header, a Port written below [Smtp] is
            // reported as "Smtp.Port" together with the advice to move it.
            if (!prefix_.empty() && !table_.is_inline() && isTopLevelKey(k.str())) {
                warning += "; " + std::string(k.str()) + " is a top-level setting, and " +
                           moveAboveHint(header());
            }
            warnings->push_back(std::move(warning));
        }
    }

    const fs::path& file() const { return file_; }

  private:
    // This table's header as written: [Smtp] for "Smtp.", [[ServiceAccounts]] for
    // "ServiceAccounts[1].".
    std::string header() const {
        const std::string_view p(prefix_);
        // A bracket in the prefix comes from the element number, so it marks an array of tables,
        // which is written with double brackets.
        const auto bracket = p.find('[');
        if (bracket != std::string_view::npos)
            return "[[" + std::string(p.substr(0, bracket)) + "]]";
        return "[" + std::string(p.substr(0, p.size() - 1)) + "]";
    }

    // The header of the table (written with a header, not inline) that holds `key`, if any.
    std::optional<std::string> headerHolding(std::string_view key) const {
        // Looks one level down and stops at the first table that holds the key, which is enough to
        // point the reader to a place to look.
        for (const auto& [k, v] : table_) {
            if (const auto* t = v.as_table(); t && !t->is_inline() && t->contains(key)) {
                return "[" + std::string(k.str()) + "]";
            }
            if (const auto* a = v.as_array()) {
                for (const auto& element : *a) {
                    // An array of plain values gives null here, so it is passed over.
                    const auto* t = element.as_table();
                    if (t && !t->is_inline() && t->contains(key)) {
                        return "[[" + std::string(k.str()) + "]]";
                    }
                }
            }
        }
        return std::nullopt;
    }

    // Held by reference: the path and the parsed table must outlive the Reader. The loaders keep
    // both in scope until they return, and what they store in Settings is copied out.
    const fs::path& file_;
    const toml::table& table_;
    std::string prefix_;
};

// The length is counted in bytes and must match exactly. A non-ASCII letter fails, since its UTF-8
// bytes are not letters for isAsciiAlpha. The message states only the expected shape.
void requireLetters(const Reader& r, std::string_view key, const std::string& v, std::size_t length,
                    bool digitsToo) {
    const bool ok = v.size() == length && std::all_of(v.begin(), v.end(), [&](char c) {
                        const auto u = static_cast<unsigned char>(c);
                        return isAsciiAlpha(u) || (digitsToo && isAsciiDigit(u));
                    });
    if (!ok) {
        r.malformed(key, std::to_string(length) + (digitsToo ? " letters and digits" : " letters"));
    }
}

// One mail address; no blanks or control characters, so it can never add a mail header.
void requireMailAddress(const Reader& r, std::string_view key, const std::string& v) {
    // There must be exactly one @ with something on both sides: "a@b" passes, while "@b", "a@" and
    // "a@b@c" fail.
    const auto at = v.find('@');
    const bool ok = at != std::string::npos && at > 0 && at + 1 < v.size() &&
                    v.find('@', at + 1) == std::string::npos &&
                    std::none_of(v.begin(), v.end(), [](char c) {
                        // Commas and semicolons could join several addresses, and angle brackets
                        // and quotes delimit parts of an address header, so they are refused along
                        // with the blanks.
                        return isControl(c) || isAsciiSpace(static_cast<unsigned char>(c)) ||
                               c == ',' || c == ';' || c == '<' || c == '>' || c == '"';
                    });
    if (!ok) r.malformed(key, "one mail address such as name@example.org");
}

void requireUrl(const Reader& r, std::string_view key, const std::string& v,
                std::initializer_list<std::string_view> schemes) {
    bool ok = false;
    for (auto scheme : schemes) {
        const std::string prefix = std::string(scheme) + "://";
        if (v.size() > prefix.size() && v.compare(0, prefix.size(), prefix) == 0 &&
            v[prefix.size()] != '/' && v[prefix.size()] != ':') {
            ok = true;
        }
    }
    if (ok) {
        // The rest of the URL is not parsed, only kept free of blanks and control characters.
        ok = std::none_of(v.begin(), v.end(), [](char c) {
            return isControl(c) || isAsciiSpace(static_cast<unsigned char>(c));
        });
    }
    if (!ok) {
        std::string list;
        for (auto scheme : schemes) {
            if (!list.empty()) list += " or ";
            list += std::string(scheme) + "://host...";
        }
        r.malformed(key, "a URL " + list);
    }
}

void requireNoControl(const Reader& r, std::string_view key, const std::string& v,
                      std::string_view expected) {
    // An empty text passes: callers that need content check that separately.
    if (std::any_of(v.begin(), v.end(), isControl)) r.malformed(key, expected);
}

// A relative path counts from the settings file's folder, not from the working directory. The file
// is made absolute first because a bare file name has no parent path. Normalising works on the
// text alone, so the target need not exist: "../log" named in /etc/kavix/a.toml gives /etc/log.
fs::path resolvePath(const fs::path& file, const std::string& text) {
    fs::path p(text);
    if (p.is_relative()) p = fs::absolute(file).parent_path() / p;
    return p.lexically_normal();
}

// A folder that the server writes to: checked at start-up, so that a wrong path stops the start
// instead of failing every client later.
void requireWritableFolder(const Reader& r, std::string_view key, const fs::path& folder,
                           bool byDefault) {
    // Both beginnings fit the same three endings below. The default needs its own wording, since
    // the operator did not write that path anywhere.
    const std::string what =
        byDefault ? "is not set, and its default, the working directory " + folder.string() + ","
                  : "names " + folder.string() + ", which";
    std::error_code ec;
    // The form with an error code does not throw, so a failed lookup ends in one of the messages
    // below, under the setting's name.
    const auto status = fs::status(folder, ec);
    if (!fs::exists(status)) r.fail(key, what + " does not exist");
    if (!fs::is_directory(status)) r.fail(key, what + " is not a folder");
    // Creating a file in a folder takes both write and search permission, so both are asked for.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        // errno is copied at once, because building the message may call functions that change it.
        const int err = errno;
        r.fail(key, what + " cannot be written to: " + std::strerror(err));
    }
}

// The embedded databases' folder, when it exists, must be one the server can write to: a
// read-only one (outside a unit's ReadWritePaths) would refuse every sign-in. A missing one is
// made by kavix-admin with the first database.
void checkDataDirectory(const Reader& r, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::status(folder, ec))) return;
    requireWritableFolder(r, "DataDirectory", folder, false);
}

// Shared by loadSettings and loadSiteSettings, so both apply the same rule: "DSN={database}"
// passes, while a text without the marker would name the same source for every database and is
// refused.
std::string odbcConnectionTemplate(const Reader& r) {
    std::string t = r.requiredString("OdbcConnectionTemplate");
    if (t.find("{database}") == std::string::npos || std::any_of(t.begin(), t.end(), isControl)) {
        r.malformed("OdbcConnectionTemplate", "a connection text with the marker {database}");
    }
    return t;
}

// What the server and its clients both read: where it listens, and the largest frame.
void readListener(const Reader& r, Settings& s) {
    // The settings here are optional: an absent one leaves the value that Settings started with.
    // readTls compares its port with this one, so the listener has to be read first.
    if (auto v = r.optionalInteger("Port", 1, 65535)) s.port = static_cast<std::uint16_t>(*v);
    if (auto v = r.optionalString("ListenAddress")) {
        // Only the verdict of inet_pton matters; the buffer takes the unused result and is sized
        // for the larger IPv6 form. Host names such as localhost are refused, because inet_pton
        // does no lookup.
        unsigned char buf[sizeof(in6_addr)];
        if (inet_pton(AF_INET, v->c_str(), buf) != 1 && inet_pton(AF_INET6, v->c_str(), buf) != 1) {
            r.malformed("ListenAddress", "an IPv4 or IPv6 address such as 127.0.0.1 or ::");
        }
        s.listenAddress = *v;
    }
    // From 4 KiB to 1 GiB, that is 1073741824 bytes.
    if (auto v = r.optionalInteger("MaxFrameSize", 4096, std::int64_t{1} << 30)) {
        s.maxFrameSize = static_cast<std::size_t>(*v);
    }
}

// Where secrets (passwords, keys) come from besides the settings file, and what was found.
struct SecretSources {
    std::optional<fs::path> credentials;  // $CREDENTIALS_DIRECTORY: systemd's LoadCredential
    std::vector<std::string>* warnings = nullptr;
    bool inSettingsFile = false;  // a secret written in the settings file itself
};

// A secret file's text without its trailing newline; a file that other users can read is
// named in a warning.
std::string readSecretFile(const Reader& r, std::string_view key, const fs::path& path,
                           std::string_view what, SecretSources& sources) {
    // Cleared so that an older error is not reported. Opening a folder for reading can succeed and
    // leave errno at 0; the message below then says "a folder" instead of an error text.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(path, ec)) {
        const int err = errno;
        r.fail(key, std::string(what) + " " + path.string() +
                        ", which cannot be read: " + (err ? std::strerror(err) : "a folder"));
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // At most one line end is removed: "abc\r\n" gives "abc", but "abc\n\n" keeps a newline. Other
    // blanks stay, since they may belong to the secret.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Tested after the line end is gone, so a file that holds just a newline counts as empty.
    if (text.empty()) r.fail(key, std::string(what) + " " + path.string() + ", which is empty");
    struct stat st {};
    // Only the read permission of others is looked at, not that of the group. If stat fails the
    // warning is skipped, as the text has already been read.
    if (sources.warnings && ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0) {
        sources.warnings->push_back("Secret file " + path.string() + " (" + r.name(key) +
                                    ") can be read by other users; restrict it with chmod 600");
    }
    return text;
}

// A secret setting: `key` in the file, else the file that `key`File names (relative to the
// settings file), else the systemd credential `credential`. Both `key` and `key`File: an error.
std::optional<std::string> findSecret(const Reader& r, std::string_view key,
                                      const std::string& credential, SecretSources& sources) {
    const std::string fileKey = std::string(key) + "File";
    // Presence alone decides, even when one of the two is empty, so that no unwritten order of
    // preference settles which secret is used.
    if (r.has(key) && r.has(fileKey)) {
        r.fail(key,
               "is given twice: as " + r.name(key) + " and as " + r.name(fileKey) + "; keep one");
    }
    if (auto v = r.optionalString(key)) {
        // Remembered for loadSettings, which warns about the settings file's own permissions only
        // when a secret stands in it. Secrets from separate files leave it false.
        sources.inSettingsFile = true;
        return v;
    }
    if (auto v = r.optionalString(fileKey)) {
        // An empty text would resolve to the settings file's own folder and give a confusing
        // message about that.
        if (v->empty()) r.fail(fileKey, "is empty");
        return readSecretFile(r, fileKey, resolvePath(r.file(), *v), "names", sources);
    }
    // An empty credential name tells that none applies. Without this test the path would be the
    // credentials folder itself, which exists and would then be read as a secret.
    if (sources.credentials && !credential.empty()) {
        const fs::path path = *sources.credentials / credential;
        std::error_code ec;
        if (fs::exists(path, ec)) {
            // Reported under the plain key, since no File setting was written. A credential that
            // exists but cannot be read is an error, not an absent secret.
            return readSecretFile(r, key, path, "comes from the credential", sources);
        }
    }
    return std::nullopt;
}

// The secrets of docs/kavix-server.example.toml: published, so a server that kept one would
// share it with everybody who read the example.
constexpr std::string_view kExamplePlaceholders[] = {
    "ReplaceWithTwentyFourLtr", "Replace16CharKey", "replace-with-mail-password",
    "replace-with-service-password", "replace-with-other-service-password"};

std::optional<std::string> optionalSecret(const Reader& r, std::string_view key,
                                          const std::string& credential, SecretSources& sources) {
    auto v = findSecret(r, key, credential, sources);
    // Checked after the lookup, so a placeholder is refused whether it came from the settings, a
    // secret file or a credential. nullopt is passed on for the caller to judge.
    if (v && std::find(std::begin(kExamplePlaceholders), std::end(kExamplePlaceholders), *v) !=
                 std::end(kExamplePlaceholders)) {
        r.fail(key, "still holds the example's placeholder; set a secret of your own");
    }
    return v;
}

std::string requiredSecret(const Reader& r, std::string_view key, const std::string& credential,
                           SecretSources& sources) {
    auto v = optionalSecret(r, key, credential, sources);
    if (!v) {
        // Names all the ways to give the secret, for instance TransportPassword,
        // TransportPasswordFile or the credential TransportPassword.
        r.missing(key, " (give it, " + r.name(std::string(key) + "File") +
                           " or the systemd credential " + credential + ")");
    }
    // Reached by an empty text in the settings file itself; readSecretFile has already refused
    // empty files.
    if (v->empty()) r.fail(key, "is empty");
    return *v;
}

// A file that the server reads later (and again on SIGHUP): checked now, so that a wrong path
// stops the start.
fs::path readableFile(const Reader& r, std::string_view key, const std::string& text) {
    // Opening the file shows that it is readable now; its content is not examined. The resolved
    // path is returned, so later readings do not depend on the working directory.
    if (text.empty()) r.fail(key, "is empty");
    const fs::path path = resolvePath(r.file(), text);
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(path, ec)) {
        r.fail(key, "names " + path.string() + ", which cannot be read");
    }
    return path;
}

// The key is a secret: TlsKeyFile, else the systemd credential TlsKey; never the settings file
// itself, since SIGHUP reads it again from where it lives.
void readTls(const Reader& r, Settings& s, SecretSources& secrets) {
    // Tested before TlsPort is looked at, so a key in the settings file is refused even with the
    // TLS listener off. The name is not in kTopLevelKeys either.
    if (r.has("TlsKey")) {
        r.fail("TlsKey",
               "cannot be written in the settings file; give TlsKeyFile or the "
               "systemd credential TlsKey");
    }
    // This and the next settings are checked before the question whether TLS is on, so a mistake
    // in them shows up even without TlsPort.
    if (auto v = r.optionalInteger("TlsHandshakeTimeoutMs", 1, 600000)) {
        s.tlsHandshakeTimeout = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalString("TlsMinimumVersion")) {
        if (*v != "1.2" && *v != "1.3") r.malformed("TlsMinimumVersion", "\"1.2\" or \"1.3\"");
        s.tlsMinimumVersion = *v;
    }
    if (auto v = r.optionalString("TlsClientCaFile")) {
        s.tlsClientCaFile = readableFile(r, "TlsClientCaFile", *v);
    }
    if (auto v = r.optionalString("TlsCaFile")) s.tlsCaFile = readableFile(r, "TlsCaFile", *v);
    const auto port = r.optionalInteger("TlsPort", 1, 65535);
    if (!port) {
        // A certificate or key without a port suggests that TLS was meant to be on, so the start
        // fails instead of going on without it. The CA files raise no such error.
        for (const char* key : {"TlsCertificateFile", "TlsKeyFile"}) {
            if (r.has(key)) r.fail(key, "is given, but TlsPort is not: the TLS listener is off");
        }
        return;
    }
    s.tlsPort = static_cast<std::uint16_t>(*port);
    // An omitted Port still counts with its default here.
    if (s.tlsPort == s.port) r.fail("TlsPort", "is the same as Port");
    // requiredString runs first, so an absent setting is reported as missing and not as an
    // unreadable file.
    s.tlsCertificateFile =
        readableFile(r, "TlsCertificateFile", r.requiredString("TlsCertificateFile"));
    if (auto v = r.optionalString("TlsKeyFile")) {
        s.tlsKeyFile = readableFile(r, "TlsKeyFile", *v);
        // Called for its checks, and the text it returns is dropped: an empty key fails and one
        // that others can read gives a warning. Settings keeps the path alone.
        readSecretFile(r, "TlsKeyFile", s.tlsKeyFile, "names", secrets);
    } else if (secrets.credentials && fs::exists(*secrets.credentials / "TlsKey")) {
        // Used only when TlsKeyFile is absent. The credential's path is stored just like a
        // configured one, so whoever reads the key later need not know the difference.
        s.tlsKeyFile = *secrets.credentials / "TlsKey";
        readSecretFile(r, "TlsKeyFile", s.tlsKeyFile, "comes from the credential", secrets);
    } else {
        r.missing("TlsKeyFile", " (give it, or the systemd credential TlsKey)");
    }
}

// A service account's credential: named by its user, when the name can be a file name.
std::string serviceAccountCredential(const std::string& user) {
    // A slash would lead the path into another folder. The empty result makes findSecret skip the
    // credentials, and the password must then come from the settings or a file. User "app" gives
    // "ServiceAccounts.app.Password".
    if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos) {
        return {};
    }
    return "ServiceAccounts." + user + ".Password";
}

std::vector<ServiceAccountGroup> readServiceAccounts(const Reader& top,
                                                     std::vector<std::string>* warnings,
                                                     SecretSources& secrets) {
    const toml::array& groups = top.requiredArray("ServiceAccounts");
    if (groups.empty()) top.fail("ServiceAccounts", "is empty: at least one group is needed");
    std::vector<ServiceAccountGroup> out;
    std::map<std::string, std::vector<std::size_t>> groupsOf;  // database -> groups naming it
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Messages count groups from 1, so the element at index 0 is "ServiceAccounts[1].".
        const std::string prefix = "ServiceAccounts[" + std::to_string(i + 1) + "].";
        const auto* t = groups[i].as_table();
        if (!t) top.malformed("ServiceAccounts", "groups written as [[ServiceAccounts]] tables");
        Reader r(top.file(), *t, prefix);
        ServiceAccountGroup g;
        const toml::array& dbs = r.requiredArray("Databases");
        if (dbs.empty()) r.fail("Databases", "is empty");
        for (const auto& d : dbs) {
            const auto* s = d.as_string();
            if (!s) r.malformed("Databases", "an array of database names");
            // Normalised before anything is compared, so " sales" and "SALES" are one database. A
            // text of blanks becomes empty and is refused below.
            std::string n = normaliseName(s->get());
            if (n.empty() || std::any_of(n.begin(), n.end(), isControl)) {
                r.malformed("Databases", "an array of database names");
            }
            // From here to the end of the loop body this name means the list of group numbers for
            // one database and hides the TOML array.
            auto& groups = groupsOf[n];
            // A database written twice within a group counts once. Looking at the last number is
            // enough because the groups are visited in ascending order: naming SALES twice in
            // group 2 leaves [2], and naming it again in group 3 gives [2, 3].
            if (groups.empty() || groups.back() != i + 1) groups.push_back(i + 1);
            g.databases.push_back(std::move(n));
        }
        // The user is read before the password, because the name of the systemd credential is
        // built from it.
        g.user = r.requiredString("User");
        requireNoControl(r, "User", g.user, "a database user name");
        g.password = requiredSecret(r, "Password", serviceAccountCredential(g.user), secrets);
        requireNoControl(r, "Password", g.password, "a password without control characters");
        r.warnUnknown({"Databases", "User", "Password", "PasswordFile"}, warnings);
        out.push_back(std::move(g));
    }
    // Deployments have such files: the last group decides, as at every sign-in.
    for (const auto& [database, groups] : groupsOf) {
        // One group is the normal case; only a database that several groups name is reported.
        if (groups.size() < 2 || !warnings) continue;
        std::string list;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            // Groups 1, 2 and 4 are written as "1, 2 and 4": nothing before the first, "and"
            // before the last, and a comma before those between.
            list += (k == 0                   ? ""
                     : k + 1 == groups.size() ? " and "
                                              : ", ") +
                    std::to_string(groups[k]);
        }
        warnings->push_back("Database \"" + database + "\" is named in ServiceAccounts groups " +
                            list + " of " + top.file().string() + "; the last, group " +
                            std::to_string(groups.back()) + ", decides its service account");
    }
    return out;
}

std::vector<DatabaseAlias> readAliases(const Reader& top, std::vector<std::string>* warnings) {
    // The setting must be present, but an empty array is accepted and gives no aliases.
    const toml::array& pairs = top.requiredArray("DatabaseAliases");
    std::vector<DatabaseAlias> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string prefix = "DatabaseAliases[" + std::to_string(i + 1) + "].";
        const auto* t = pairs[i].as_table();
        if (!t) {
            top.malformed("DatabaseAliases",
                          "pairs written as [[DatabaseAliases]] tables with Source and Target");
        }
        Reader r(top.file(), *t, prefix);
        DatabaseAlias a;
        // The source is put in upper case because it is compared with other names; the target is
        // only trimmed and keeps its case.
        a.source = normaliseName(r.requiredString("Source"));
        a.target = trimmed(r.requiredString("Target"));
        // requiredString lets a text of blanks through, which trimming has now made empty.
        if (a.source.empty()) r.fail("Source", "is empty");
        if (a.target.empty()) r.fail("Target", "is empty");
        requireNoControl(r, "Source", a.source, "a database name");
        requireNoControl(r, "Target", a.target, "a database name");
        // Compared after normalising, so "old" and " OLD" collide. Unlike a database in several
        // service account groups, a repeated source stops the load.
        if (!seen.insert(a.source).second) {
            r.fail("Source", "repeats database \"" + a.source + "\" of an earlier pair");
        }
        r.warnUnknown({"Source", "Target"}, warnings);
        out.push_back(std::move(a));
    }
    return out;
}

ConnectionDefaults readConnectionDefaults(const Reader& top, std::vector<std::string>* warnings) {
    ConnectionDefaults d;
    const toml::table* t = top.optionalTable("ConnectionDefaults");
    // Without the table the defaults of ConnectionDefaults apply, among them the embedded driver.
    // The same holds for each key left out of the table.
    if (!t) return d;
    Reader r(top.file(), *t, "ConnectionDefaults.");
    if (auto v = r.optionalString("Driver")) {
        // Case counts: "ODBC" is refused. Later code compares the driver with these exact texts to
        // choose which settings it needs.
        if (*v != "embedded" && *v != "odbc") r.malformed("Driver", "\"embedded\" or \"odbc\"");
        d.driver = *v;
    }
    if (auto v = r.optionalString("IsolationLevel")) {
        if (*v != "ReadCommitted" && *v != "ReadUncommitted" && *v != "RepeatableRead" &&
            *v != "Serializable") {
            r.malformed("IsolationLevel",
                        "ReadCommitted, ReadUncommitted, RepeatableRead or Serializable");
        }
        d.isolationLevel = *v;
    }
    // The largest value of a 32-bit int, so the casts below lose nothing. Zero is accepted for
    // both time-outs.
    constexpr std::int64_t kIntMax = 2147483647;
    if (auto v = r.optionalInteger("ConnectionTimeout", 0, kIntMax)) {
        d.connectionTimeout = static_cast<int>(*v);
    }
    if (auto v = r.optionalInteger("CommunicationTimeout", 0, kIntMax)) {
        d.communicationTimeout = static_cast<int>(*v);
    }
    r.warnUnknown({"Driver", "IsolationLevel", "ConnectionTimeout", "CommunicationTimeout"},
                  warnings);
    return d;
}

// No [Smtp] table: no mail server, so nothing is mailed.
SmtpSettings readSmtp(const Reader& top, std::vector<std::string>* warnings,
                      SecretSources& secrets) {
    const toml::table* t = top.optionalTable("Smtp");
    // The returned settings have an empty URL, which is how a missing mail server is recognised.
    if (!t) return {};
    Reader r(top.file(), *t, "Smtp.");
    SmtpSettings s;
    s.url = r.requiredString("Url");
    requireUrl(r, "Url", s.url, {"smtp", "smtps"});
    const auto user = r.optionalString("User");
    // The credential counts only for a server that signs in (User given).
    const auto password = optionalSecret(r, "Password", user ? "SmtpPassword" : "", secrets);
    // Exactly one of the two was given, and the message names the absent one: a Password without a
    // User reports "Smtp.User".
    if (user.has_value() != password.has_value()) {
        r.fail(user ? "Password" : "User", "is missing: give both User and Password, or neither");
    }
    if (user) {
        // Both are present here but may still be empty, since optionalString and a secret written
        // in the settings file let an empty text through.
        if (user->empty()) r.fail("User", "is empty");
        if (password->empty()) r.fail("Password", "is empty");
        requireNoControl(r, "User", *user, "a user name without control characters");
        requireNoControl(r, "Password", *password, "a password without control characters");
        s.user = *user;
        s.password = *password;
    }
    r.warnUnknown({"Url", "User", "Password", "PasswordFile"}, warnings);
    return s;
}

// "127.0.0.1:9187", "[::1]:9187": an address (no name, so nothing depends on a resolver) and a
// port; 0 takes any free port.
void readStatusListener(const Reader& r, Settings& s, SecretSources& secrets) {
    if (auto v = r.optionalString("StatusListen")) {
        // A text of blanks is trimmed to nothing and, like an empty one, leaves the status
        // listener off.
        s.statusListen = trimmed(*v);
        if (!s.statusListen.empty()) {
            const std::string& t = s.statusListen;
            // The last colon is the one before the port, as an IPv6 address has colons of its own:
            // "[::1]:9187" splits into "[::1]" and "9187". Without a colon both parts are empty
            // and the test below refuses the text.
            const std::size_t colon = t.rfind(':');
            std::string host = colon == std::string::npos ? std::string() : t.substr(0, colon);
            const std::string port =
                colon == std::string::npos ? std::string() : t.substr(colon + 1);
            // inet_pton does not accept the brackets, so they are removed before the address is
            // tested.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                host = host.substr(1, host.size() - 2);
            }
            unsigned char buf[sizeof(in6_addr)];
            const bool v4 = inet_pton(AF_INET, host.c_str(), buf) == 1;
            const bool v6 = inet_pton(AF_INET6, host.c_str(), buf) == 1;
            // An IPv6 address needs its brackets: in "::1:9187" nothing shows where the address
            // ends and the port begins.
            const bool bracketed = colon != std::string::npos && colon > 0 && t[colon - 1] == ']';
            unsigned value = 0;
            // The order of these tests matters. stoul runs only on one to five digits, so it can
            // neither throw nor overflow; "99999" gets that far and then fails the limit. The
            // value is assigned inside the condition and used only after all of it has held.
            const bool portOk = !port.empty() && port.size() <= 5 &&
                                std::all_of(port.begin(), port.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }) &&
                                (value = static_cast<unsigned>(std::stoul(port))) <= 65535;
            if (!portOk || !(v4 || (v6 && bracketed))) {
                r.malformed("StatusListen",
                            "an address and port such as \"127.0.0.1:9187\" or \"[::1]:9187\", "
                            "or \"\" for no status listener");
            }
            // Stored without the brackets, in the form that inet_pton takes.
            s.statusHost = host;
            s.statusPort = static_cast<std::uint16_t>(value);
        }
    }
    if (auto token = optionalSecret(r, "StatusToken", "StatusToken", secrets)) {
        s.statusToken = *token;
        // Sent in an HTTP header: printable ASCII, and long enough not to be guessed.
        if (s.statusToken.size() < 16 ||
            std::any_of(s.statusToken.begin(), s.statusToken.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                // One range test excludes control characters, the blank, DEL and bytes outside
                // ASCII; 0x21 to 0x7E remain.
                return u <= 0x20 || u > 0x7E;
            })) {
            r.malformed("StatusToken", "at least 16 printable ASCII characters without blanks");
        }
    }
    if (auto v = r.optionalInteger("StatusMaxConnections", 8, 100000)) {
        s.statusMaxConnections = static_cast<std::size_t>(*v);
    }
    // Asked first because the setting is optional, whereas requiredArray fails for an absent key.
    if (r.has("ReadyDatabases")) {
        for (const auto& n : r.requiredArray("ReadyDatabases")) {
            const auto* text = n.as_string();
            // An element that is not a text becomes an empty name, so it gets the same message as
            // a blank one. Names are normalised as in the service account groups, which
            // loadSettings compares them with.
            const std::string name = text ? normaliseName(text->get()) : std::string();
            if (name.empty()) r.malformed("ReadyDatabases", "an array of database names");
            requireNoControl(r, "ReadyDatabases", name, "a database name");
            s.readyDatabases.push_back(name);
        }
    }
}

std::string readFile(const fs::path& file) {
    // A folder opens and reads as an empty file: say what is wrong instead of "missing" settings.
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        throw ESettingsError("Settings file " + file.string() +
                             " is a folder: name the settings file itself");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved before the message is built, as in requireWritableFolder.
        const int err = errno;
        std::string message =
            "Cannot read settings file " + file.string() + ": " + std::strerror(err);
        // Only an absent file gets advice on where to point the program. Other failures, such as a
        // refused permission, are explained by the system's own text.
        if (err == ENOENT) {
            const char* env = std::getenv("KAVIX_SETTINGS");
            // The advice depends on how the path came about: from the variable, or from the
            // default beside the program. A path given in some other way matches neither branch
            // and gets just the pointer to the example.
            if (env && *env && fs::path(env) == file) {
                message +=
                    " (the file KAVIX_SETTINGS names): point KAVIX_SETTINGS at an existing "
                    "settings file";
            } else if ((!env || !*env) && file.filename() == kFileName) {
                message += " (KAVIX_SETTINGS is not set, so " + std::string(kFileName) +
                           " is looked for beside the program): set KAVIX_SETTINGS to the path "
                           "of the settings file";
            }
            message += "; docs/kavix-server.example.toml shows one";
        }
        throw ESettingsError(message);
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    // A read error after a good open would leave a shortened text, which might still parse and
    // lack its last settings.
    if (in.bad()) {
        throw ESettingsError("Cannot read settings file " + file.string());
    }
    return buf.str();
}

toml::table parseSettingsFile(const fs::path& file) {
    // Reading stays outside the try block, since readFile already throws an ESettingsError. Only
    // the parser's exception is translated, with its line and column, so that callers see one kind
    // of error for a bad file.
    const std::string text = readFile(file);
    try {
        return toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        throw ESettingsError("Settings file " + file.string() + " is not valid TOML (line " +
                             std::to_string(where.line) + ", column " +
                             std::to_string(where.column) + "): " + std::string(e.description()));
    }
}

SecretSources secretSources(std::vector<std::string>* warnings) {
    SecretSources secrets;
    secrets.warnings = warnings;
    // An empty variable is treated as unset; otherwise credentials would be looked for under a
    // relative path.
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
        secrets.credentials = fs::path(dir);
    }
    return secrets;
}

}  // namespace

std::filesystem::path defaultSettingsPath(const std::filesystem::path& executable) {
    // The variable wins over the location of the program, and its path is returned untested;
    // readFile reports it if it does not exist.
    if (const char* env = std::getenv("KAVIX_SETTINGS"); env && *env) return fs::path(env);
    std::error_code ec;
    // Takes a folder as well as the program's own path: /opt/kavix and /opt/kavix/kavixd both give
    // /opt/kavix/kavix-server.toml. A path that cannot be examined is treated as a program,
    // because the error code form returns false.
    const fs::path folder =
        fs::is_directory(executable, ec) ? executable : executable.parent_path();
    return folder / kFileName;
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    // On Linux this link leads to the running program, whatever the working directory or the name
    // it was started by.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw EOSError("Cannot find the executable's folder: " + ec.message());
    return exe.parent_path();
}

std::string normaliseName(std::string_view name) {
    // Two names are compared by normalising both: " sales " and "Sales" become "SALES".
    return upperCase(trimmed(name));
}

// The first error throws, so one run reports one error, while warnings collect in the caller's
// vector and may already be there when it throws. Some steps rest on earlier ones: the TLS port is
// compared with Port, the default report folder lies in the log folder, and the readiness check
// needs the service accounts.
Settings loadSettings(const std::filesystem::path& file, std::vector<std::string>* warnings) {
    const toml::table root = parseSettingsFile(file);

    // The caller's vector may already hold lines, so the place where this load's warnings begin is
    // kept for the insertion at the end.
    const std::size_t firstWarning = warnings ? warnings->size() : 0;

    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    SecretSources secrets = secretSources(warnings);

    s.transportUser = r.requiredString("TransportUser");
    requireLetters(r, "TransportUser", s.transportUser, 20, false);
    s.transportPassword = requiredSecret(r, "TransportPassword", "TransportPassword", secrets);
    requireLetters(r, "TransportPassword", s.transportPassword, 24, false);
    s.transportCipherKey = requiredSecret(r, "TransportCipherKey", "TransportCipherKey", secrets);
    // Of the three transport values, this one alone may contain digits.
    requireLetters(r, "TransportCipherKey", s.transportCipherKey, 16, true);

    readListener(r, s);
    // 24 × 3600 × 1000 = 86400000 ms, the upper limit for most of the time settings here.
    constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
    if (auto v = r.optionalInteger("AuthenticationTimeoutMs", 1, kDayMs)) {
        s.authenticationTimeout = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("FrameTimeoutMs", 1, kDayMs)) {
        s.frameTimeout = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("MaxConnections", 1, 100000)) {
        s.maxConnections = static_cast<std::size_t>(*v);
    }
    // Zero is accepted here and for the next two settings, unlike for the time-outs above.
    if (auto v = r.optionalInteger("IdleTimeoutMs", 0, kDayMs)) {
        s.idleTimeout = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("StopGraceMs", 0, 600000)) {
        s.stopGrace = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("DrainMs", 0, 600000)) {
        s.drain = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("MaxWorkerThreads", 1, 10000)) {
        s.maxWorkerThreads = static_cast<std::size_t>(*v);
    }
    if (auto v = r.optionalString("AuthenticationLogFolder")) {
        if (v->empty()) r.fail("AuthenticationLogFolder", "is empty");
        // Kept as an absolute path, so a later change of the working directory does not move the
        // log.
        s.authenticationLogFolder = resolvePath(file, *v);
        requireWritableFolder(r, "AuthenticationLogFolder", s.authenticationLogFolder, false);
    } else {
        std::error_code ec;
        // The default folder goes through the same check as a configured one, with a message that
        // says where the path came from.
        s.authenticationLogFolder = fs::current_path(ec);
        if (ec)
            r.fail("AuthenticationLogFolder", "is not set, and the working directory is unknown");
        requireWritableFolder(r, "AuthenticationLogFolder", s.authenticationLogFolder, true);
    }
    if (auto v = r.optionalInteger("FirstFrameTimeoutMs", 1, kDayMs)) {
        s.firstFrameTimeout = std::chrono::milliseconds(*v);
    }
    if (auto v = r.optionalInteger("MaxUnauthenticatedPerAddress", 1, 100000)) {
        s.maxUnauthenticatedPerAddress = static_cast<std::size_t>(*v);
    }
    readTls(r, s, secrets);
    if (auto v = r.optionalInteger("SignInFreeFailures", 1, 1000)) {
        s.signInFreeFailures = static_cast<int>(*v);
    }
    if (auto v = r.optionalInteger("SignInAddressFreeFailures", 1, 100000)) {
        s.signInAddressFreeFailures = static_cast<int>(*v);
    }
    if (auto v = r.optionalInteger("SignInMaxWaitMs", 1000, kDayMs)) {
        s.signInMaxWait = std::chrono::milliseconds(*v);
    }
    if (r.has("ThrottleExemptNetworks")) {
        for (const auto& n : r.requiredArray("ThrottleExemptNetworks")) {
            const auto* text = n.as_string();
            // An element that is not a text becomes nullopt and shares the message for a text that
            // is not a network.
            auto range = text ? NetworkRange::parse(text->get()) : std::nullopt;
            if (!range) {
                r.malformed("ThrottleExemptNetworks",
                            "an array of networks such as \"192.168.10.0/24\" or \"fd00::/8\"");
            }
            s.throttleExemptNetworks.push_back(*range);
        }
    }

    s.serviceAccounts = readServiceAccounts(r, warnings, secrets);
    s.databaseAliases = readAliases(r, warnings);
    s.connectionDefaults = readConnectionDefaults(r, warnings);
    // Both this and OdbcConnectionTemplate are required whichever driver is chosen, but the folder
    // itself is examined only for the embedded driver. loadSiteSettings is less strict and asks
    // for the chosen driver's setting alone.
    s.dataDirectory = resolvePath(file, r.requiredString("DataDirectory"));
    if (s.connectionDefaults.driver == "embedded") checkDataDirectory(r, s.dataDirectory);
    s.odbcConnectionTemplate = odbcConnectionTemplate(r);

    // From 64 KiB to 2 to the power of 40 bytes, 1 TiB; the same bounds serve the server-wide
    // limit.
    if (auto v = r.optionalInteger("MaxPendingReadBytes", 65536, std::int64_t{1} << 40)) {
        s.maxPendingReadBytes = static_cast<std::size_t>(*v);
    }
    if (auto v = r.optionalInteger("MaxServerPendingReadBytes", 65536, std::int64_t{1} << 40)) {
        s.maxServerPendingReadBytes = static_cast<std::size_t>(*v);
    }

    s.notificationSender = r.requiredString("NotificationSender");
    requireMailAddress(r, "NotificationSender", s.notificationSender);
    if (auto v = r.optionalString("NotificationSenderName")) {
        // Written into a quoted mail header: printable ASCII only, and no quote or backslash.
        if (v->empty() || std::any_of(v->begin(), v->end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 0x20 || u > 0x7E || c == '"' || c == '\\';
            })) {
            r.malformed("NotificationSenderName",
                        "a display name of printable ASCII characters without quotes or "
                        "backslashes");
        }
        s.notificationSenderName = *v;
    }
    s.notificationTarget = r.requiredString("NotificationTarget");
    requireMailAddress(r, "NotificationTarget", s.notificationTarget);
    s.smtp = readSmtp(r, warnings, secrets);
    s.addressServiceUrl = r.requiredString("AddressServiceUrl");
    requireUrl(r, "AddressServiceUrl", s.addressServiceUrl, {"http", "https"});
    if (auto v = r.optionalString("ErrorReportFolder")) {
        if (v->empty()) r.fail("ErrorReportFolder", "is empty");
        s.errorReportFolder = resolvePath(file, *v);
    } else {
        // The log folder has to be settled before this line. Neither this folder nor a configured
        // one is tested for existence here.
        s.errorReportFolder = s.authenticationLogFolder / "ErrorReports";
    }
    if (auto v = r.optionalInteger("ErrorReportLimit", 1, 100000)) {
        s.errorReportLimit = static_cast<std::size_t>(*v);
    }
    if (auto v = r.optionalInteger("ErrorReportsPerKind", 1, 100000)) {
        s.errorReportsPerKind = static_cast<std::size_t>(*v);
    }
    if (auto v = r.optionalInteger("ErrorReportsPerInterval", 1, 100000)) {
        s.errorReportsPerInterval = static_cast<std::size_t>(*v);
    }
    if (auto v = r.optionalInteger("ErrorReportIntervalMs", 1, kDayMs)) {
        s.errorReportInterval = std::chrono::milliseconds(*v);
    }
    // An empty text counts as not given, so it switches the posts off instead of failing
    // requireUrl.
    if (auto v = r.optionalString("WebTrackerUrl"); v && !v->empty()) {
        requireUrl(r, "WebTrackerUrl", *v, {"http", "https"});
        s.webTrackerUrl = *v;
    }

    readStatusListener(r, s, secrets);
    // Readiness signs in with the database's service account: without one it never comes.
    for (const std::string& database : s.readyDatabases) {
        // Both sides were normalised when they were read, so plain equality is enough. A database
        // without a group gives only a warning, and the server can still start.
        const bool served = std::any_of(
            s.serviceAccounts.begin(), s.serviceAccounts.end(), [&](const ServiceAccountGroup& g) {
                return std::find(g.databases.begin(), g.databases.end(), database) !=
                       g.databases.end();
            });
        if (!served && warnings) {
            warnings->push_back("ReadyDatabases names " + database +
                                ", which no ServiceAccounts group names: /readyz answers 503 "
                                "until one does");
        }
    }

    // This covers the root table alone; the sub-tables were checked by their own readers.
    r.warnUnknown(kTopLevelKeys, warnings);

    // Said first: it matters most.
    // Readable by the server's own group is how a package installs it (root:kavix 0640).
    struct stat st {};
    // Applies only when findSecret took a secret from this file. Group read permission is reported
    // only when the file's group differs from the process's effective group, so a 0640 file of
    // that group passes quietly.
    if (warnings && secrets.inSettingsFile && ::stat(file.c_str(), &st) == 0 &&
        ((st.st_mode & S_IROTH) != 0 ||
         ((st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid()))) {
        // Goes before this load's other warnings but after those the caller already had: with two
        // older lines it is inserted at index 2.
        warnings->insert(warnings->begin() + static_cast<std::ptrdiff_t>(firstWarning),
                         "Settings file " + file.string() +
                             " holds passwords and can be read by other users; restrict it with "
                             "chmod 600, or move the secrets to files (the *File settings)");
    }
    return s;
}

// A client's part. Only what kavix uses is read, so that what only kavixd needs (its systemd
// credentials, the service accounts, the TLS key, its folders) stops no client.
Settings loadClientSettings(const std::filesystem::path& file, const EnvironmentLookup& env) {
    // A file that is not valid TOML stops a client too, even if the mistake lies in a part that
    // only the server reads.
    const toml::table root = parseSettingsFile(file);
    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    // Null turns off the permission warnings for secret files. The credentials folder is still
    // consulted if the environment names one.
    SecretSources secrets = secretSources(nullptr);
    struct Transport {
        const char* key;
        const char* variable;
        // A pointer to the member to fill, which lets one loop handle all three values by the same
        // steps.
        std::string Settings::*field;
        std::size_t length;
        bool digitsToo;
        bool secret;
    };
    // The lengths and the digit rule match the checks in loadSettings, and a change to one needs
    // the same change in the other.
    static const Transport kTransport[] = {
        {"TransportUser", "KAVIX_TRANSPORT_USER", &Settings::transportUser, 20, false, false},
        {"TransportPassword", "KAVIX_TRANSPORT_PASSWORD", &Settings::transportPassword, 24, false,
         true},
        {"TransportCipherKey", "KAVIX_CIPHER_KEY", &Settings::transportCipherKey, 16, true, true},
    };
    for (const Transport& t : kTransport) {
        // The environment first: its value is the client's own, checked by the server.
        if (auto given = env(t.variable); given && !given->empty()) {
            // Taken without a check of its shape, and the settings file's own value is then not
            // looked at, so a missing or malformed one there does no harm.
            s.*t.field = *given;
            continue;
        }
        // Only the secrets may come from a separate file or a credential, which bears the same
        // name as the key. The user must stand in the settings file or the environment.
        auto v = t.secret ? optionalSecret(r, t.key, t.key, secrets) : r.optionalString(t.key);
        if (!v) {
            r.missing(t.key, std::string(": set ") + t.variable +
                                 (t.secret ? " (kavixd's systemd credentials are its own), or give "
                                             "it or " +
                                                 std::string(t.key) + "File"
                                           : ", or give it"));
        }
        // Tested before the shape, so an empty text is reported as empty and not as one of the
        // wrong length.
        if (v->empty()) r.fail(t.key, "is empty");
        requireLetters(r, t.key, *v, t.length, t.digitsToo);
        s.*t.field = *v;
    }
    readListener(r, s);
    // No certificate or key is asked for, and no comparison with Port is made, unlike in readTls.
    if (auto v = r.optionalInteger("TlsPort", 1, 65535)) s.tlsPort = static_cast<std::uint16_t>(*v);
    // Read by the TLS layer only with --tls, which then names the file if it cannot be used.
    if (auto v = r.optionalString("TlsCaFile"); v && !v->empty()) {
        // Only resolved and not opened, whereas readTls tests the same setting with readableFile.
        s.tlsCaFile = resolvePath(file, *v);
    }
    return s;
}

Settings loadSiteSettings(const std::filesystem::path& file) {
    // Reads just what is needed to find the databases. Transport secrets and service accounts are
    // not looked at, so a file that lacks them still loads, and those members keep their defaults.
    const toml::table root = parseSettingsFile(file);
    Settings s;
    s.file = file;
    const Reader r(file, root, "");
    s.connectionDefaults = readConnectionDefaults(r, nullptr);
    // Only the chosen driver's setting is required; the other driver's member stays empty even if
    // the file gives it.
    if (s.connectionDefaults.driver == "odbc") {
        s.odbcConnectionTemplate = odbcConnectionTemplate(r);
    } else {
        s.dataDirectory = resolvePath(file, r.requiredString("DataDirectory"));
    }
    return s;
}

}  // namespace kavix
