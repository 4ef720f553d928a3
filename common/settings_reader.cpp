// The settings loader's tools: the reader of one TOML table, the checks, and secrets.
#include "common/settings_reader.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/ascii.h"
#include "common/errors.h"

namespace kavix::settings {
namespace {

namespace fs = std::filesystem;

// TOML puts every key after a table header into that table, so a top-level setting written below
// [Smtp] or [[ServiceAccounts]] is read as part of it. The hint names the header.
std::string moveAboveHint(std::string_view header) {
    // `header` arrives with its brackets already on, such as [Smtp], and goes into the sentence as
    // it is.
    return "TOML puts every key after the " + std::string(header) +
           " header into that table: move it above the first table header";
}

}  // namespace

// The cast matters because plain char may be signed: a UTF-8 byte such as 0xC3 would then be
// negative, count as less than 0x20 and make accented text look like control characters.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// The checks in this namespace that reject a setting end here. `problem` continues the sentence
// begun by the setting's name and the file, so callers pass a phrase that starts with a verb, such
// as "is empty".
void Reader::fail(std::string_view key, std::string_view problem) const {
    throw ESettingsError("Setting \"" + name(key) + "\" in " + file_.string() + " " +
                         std::string(problem));
}

// Only the reader of the top-level table (empty prefix) looks for the key further down: a
// top-level setting can have slipped into a table below it, and then "is missing" alone would
// puzzle someone who sees the key in the file.
void Reader::missing(std::string_view key, std::string_view alternatives) const {
    const std::string what = "is missing" + std::string(alternatives);
    if (prefix_.empty()) {
        if (auto header = headerHolding(key)) fail(key, what + "; " + moveAboveHint(*header));
    }
    fail(key, what);
}

// Takes what was expected, not what was found, so a mistyped secret does not end up in a message
// or log.
void Reader::malformed(std::string_view key, std::string_view expected) const {
    fail(key, "is malformed: expected " + std::string(expected));
}

// Absent, of another type and empty give three different messages. missing, malformed and fail do
// not return, which is why `n` and `s` can be used below their checks without an else.
std::string Reader::requiredString(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) missing(key);
    const auto* s = n->as_string();
    if (!s) malformed(key, "a text");
    if (s->get().empty()) fail(key, "is empty");
    return s->get();
}

// An empty text counts as given and is returned as such; refusing it is up to the caller, as
// findSecret does for a File key.
std::optional<std::string> Reader::optionalString(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const auto* s = n->as_string();
    if (!s) malformed(key, "a text");
    return s->get();
}

// Both bounds are inclusive. The node must be a TOML integer: 5.0 or "5" is malformed, not
// converted.
std::optional<std::int64_t> Reader::optionalInteger(std::string_view key, std::int64_t min,
                                                    std::int64_t max) const {
    const toml::node* n = node(key);
    if (!n) return std::nullopt;
    const auto* i = n->as_integer();
    if (!i) malformed(key, "a whole number");
    const std::int64_t v = i->get();
    if (v < min || v > max) {
        malformed(key, "a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

// The result points into the parsed table, so it is valid only as long as that table; nullptr
// means that the key is absent.
const toml::table* Reader::optionalTable(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) return nullptr;
    const auto* t = n->as_table();
    if (!t) malformed(key, "a table");
    return t;
}

// An empty array passes. The reference points into the parsed table and must not outlive it.
const toml::array& Reader::requiredArray(std::string_view key) const {
    const toml::node* n = node(key);
    if (!n) missing(key);
    const auto* a = n->as_array();
    if (!a) malformed(key, "an array");
    return *a;
}

void Reader::warnUnknown(const KeyList& known, const KeyList& topLevel,
                         std::vector<std::string>* warnings) const {
    if (!warnings) return;
    const auto in = [](const KeyList& list, std::string_view key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    for (const auto& [k, v] : table_) {
        if (in(known, k.str())) continue;
        std::string warning =
            "Unknown setting \"" + name(k.str()) + "\" in " + file_.string() + " is ignored";
        // An inline table ends at its closing brace and cannot swallow later keys, so only a table
        // with a header gets the hint. For example, Port written below [Smtp] is reported as
        // "Smtp.Port", with the advice to move it up.
        if (!prefix_.empty() && !table_.is_inline() && in(topLevel, k.str())) {
            warning += "; " + std::string(k.str()) + " is a top-level setting, and " +
                       moveAboveHint(header());
        }
        warnings->push_back(std::move(warning));
    }
}

// This table's header as written: [Smtp] for "Smtp.", [[ServiceAccounts]] for
// "ServiceAccounts[1].".
std::string Reader::header() const {
    // Needs a non-empty prefix, which warnUnknown checks before calling. "ServiceAccounts[1]." is
    // cut at the bracket, position 15; "Smtp." only loses its final dot.
    const std::string_view p(prefix_);
    const auto bracket = p.find('[');
    if (bracket != std::string_view::npos) return "[[" + std::string(p.substr(0, bracket)) + "]]";
    return "[" + std::string(p.substr(0, p.size() - 1)) + "]";
}

// The header of the table (written with a header, not inline) that holds `key`, if any.
std::optional<std::string> Reader::headerHolding(std::string_view key) const {
    // Looks one level down only, and the first table found with the key wins.
    for (const auto& [k, v] : table_) {
        if (const auto* t = v.as_table(); t && !t->is_inline() && t->contains(key)) {
            return "[" + std::string(k.str()) + "]";
        }
        // Each [[...]] block is one element of an array. Elements that are not tables, as in a
        // plain list of texts, give a null pointer and are passed over.
        if (const auto* a = v.as_array()) {
            for (const auto& element : *a) {
                const auto* t = element.as_table();
                if (t && !t->is_inline() && t->contains(key)) {
                    return "[[" + std::string(k.str()) + "]]";
                }
            }
        }
    }
    return std::nullopt;
}

void requireLetters(const Reader& r, std::string_view key, const std::string& v, std::size_t length,
                    bool digitsToo) {
    // The length is counted in bytes and must match exactly.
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
    // Exactly one @, with something on both sides: "a@b" passes (at is 1, and 2 < 3), "a@" fails
    // (2 < 2) and "a@b@c" fails on the second @. The domain itself is not examined.
    const auto at = v.find('@');
    const bool ok = at != std::string::npos && at > 0 && at + 1 < v.size() &&
                    v.find('@', at + 1) == std::string::npos &&
                    std::none_of(v.begin(), v.end(), [](char c) {
                        // Commas, semicolons, angle brackets and quotes are mail header syntax for
                        // lists and display names, so refusing them keeps the value to a single
                        // bare address.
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
    if (std::any_of(v.begin(), v.end(), isControl)) r.malformed(key, expected);
}

// The file is made absolute first, since a bare "kavix-server.toml" has an empty parent path.
// Normalizing works on the text alone: with /etc/kavix/kavix-server.toml, "../keys/a.pem" becomes
// /etc/keys/a.pem, whether or not it exists and without following links. Callers refuse an empty
// text beforehand, because it would resolve to the settings folder.
fs::path resolvePath(const fs::path& file, const std::string& text) {
    fs::path p(text);
    if (p.is_relative()) p = fs::absolute(file).parent_path() / p;
    return p.lexically_normal();
}

// A folder that the server writes to: checked at start-up, so that a wrong path stops the start
// instead of failing every client later.
void requireWritableFolder(const Reader& r, std::string_view key, const fs::path& folder,
                           bool byDefault) {
    // With the default, the user never wrote the key, so the message has to explain where the
    // folder came from.
    const std::string what =
        byDefault ? "is not set, and its default, the working directory " + folder.string() + ","
                  : "names " + folder.string() + ", which";
    std::error_code ec;
    // The error_code form does not throw on a failed lookup, so the problem is reported through
    // r.fail with the setting's name.
    const auto status = fs::status(folder, ec);
    if (!fs::exists(status)) r.fail(key, what + " does not exist");
    if (!fs::is_directory(status)) r.fail(key, what + " is not a folder");
    // Creating a file in a folder takes search permission as well as write permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        // Copied at once, since building the message may change errno.
        const int err = errno;
        r.fail(key, what + " cannot be written to: " + std::strerror(err));
    }
}

// A secret file's text without its trailing newline; a file that other users can read is
// named in a warning.
std::string readSecretFile(const Reader& r, std::string_view key, const fs::path& path,
                           std::string_view what, SecretSources& sources) {
    // Cleared so that a stale error is not reported. A folder can open without any error, and
    // errno still being 0 is what selects the "a folder" text below.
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
    // Removes one line ending at most, LF or CRLF: "abc\r\n" gives "abc", while "abc\n\n" keeps
    // one newline. Other blanks stay part of the secret, and a file holding just a newline counts
    // as empty.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) r.fail(key, std::string(what) + " " + path.string() + ", which is empty");
    struct stat st {};
    // Looks at the permission bit for others only, not the group's. If stat fails, the warning is
    // simply left out, as the text has already been read.
    if (sources.warnings && ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0) {
        sources.warnings->push_back("Secret file " + path.string() + " (" + r.name(key) +
                                    ") can be read by other users; restrict it with chmod 600");
    }
    return text;
}

namespace {

// A secret setting: `key` in the file, else the file that `key`File names (relative to the
// settings file), else the systemd credential `credential`. Both `key` and `key`File: an error.
std::optional<std::string> findSecret(const Reader& r, std::string_view key,
                                      const std::string& credential, SecretSources& sources) {
    const std::string fileKey = std::string(key) + "File";
    // Tests presence, not content, and runs before either is read, so even an empty value beside a
    // File key is an error.
    if (r.has(key) && r.has(fileKey)) {
        r.fail(key,
               "is given twice: as " + r.name(key) + " and as " + r.name(fileKey) + "; keep one");
    }
    // A key that is present ends the search even when its text is empty; the credential is then
    // not consulted.
    if (auto v = r.optionalString(key)) {
        sources.inSettingsFile = true;
        return v;
    }
    if (auto v = r.optionalString(fileKey)) {
        if (v->empty()) r.fail(fileKey, "is empty");
        return readSecretFile(r, fileKey, resolvePath(r.file(), *v), "names", sources);
    }
    // The last resort, reached only when the settings file has neither key. A credential that does
    // not exist means "not given", but one that exists and cannot be read, or is empty, stops
    // loading.
    if (sources.credentials && !credential.empty()) {
        const fs::path path = *sources.credentials / credential;
        std::error_code ec;
        if (fs::exists(path, ec)) {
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

}  // namespace

std::optional<std::string> optionalSecret(const Reader& r, std::string_view key,
                                          const std::string& credential, SecretSources& sources) {
    // The placeholder check follows the lookup, so it covers all three sources. Only an exact
    // match of the whole value is refused.
    auto v = findSecret(r, key, credential, sources);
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
        r.missing(key, " (give it, " + r.name(std::string(key) + "File") +
                           " or the systemd credential " + credential + ")");
    }
    // Only a value written in the settings file can still be empty here: readSecretFile has
    // already refused empty files and credentials.
    if (v->empty()) r.fail(key, "is empty");
    return *v;
}

// A file that the server reads later (and again on SIGHUP): checked now, so that a wrong path
// stops the start.
fs::path readableFile(const Reader& r, std::string_view key, const std::string& text) {
    // Checked before resolving, as an empty text would turn into the settings file's folder.
    if (text.empty()) r.fail(key, "is empty");
    const fs::path path = resolvePath(r.file(), text);
    // Opened only to prove that it can be read; the content is not looked at, and the stream
    // closes on return.
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(path, ec)) {
        r.fail(key, "names " + path.string() + ", which cannot be read");
    }
    return path;
}

namespace {

std::string readFile(const fs::path& file) {
    // A folder opens and reads as an empty file: say what is wrong instead of "missing" settings.
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        throw ESettingsError("Settings file " + file.string() +
                             " is a folder: name the settings file itself");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved before the message is built and getenv is called, as either may change errno.
        const int err = errno;
        std::string message =
            "Cannot read settings file " + file.string() + ": " + std::strerror(err);
        // Advice about the path helps only when nothing exists there; other errors, such as denied
        // permission, keep the plain message. The two hints tell apart a wrong KAVIX_SETTINGS and
        // an unset one; a path that came from elsewhere gets neither.
        if (err == ENOENT) {
            const char* env = std::getenv("KAVIX_SETTINGS");
            if (env && *env && fs::path(env) == file) {
                message +=
                    " (the file KAVIX_SETTINGS names): point KAVIX_SETTINGS at an existing "
                    "settings file";
            } else if ((!env || !*env) && file.filename() == kSettingsFileName) {
                message += " (KAVIX_SETTINGS is not set, so " + std::string(kSettingsFileName) +
                           " is looked for beside the program): set KAVIX_SETTINGS to the path "
                           "of the settings file";
            }
            message += "; docs/kavix-server.example.toml shows one";
        }
        throw ESettingsError(message);
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    // Catches a read error after a successful open. An empty file is not an error here: it gives
    // an empty text, which parses to an empty table.
    if (in.bad()) {
        throw ESettingsError("Cannot read settings file " + file.string());
    }
    return buf.str();
}

}  // namespace

// A Reader keeps references to both the table and the path, so the caller must hold the returned
// table, and the path given to the Reader, for as long as any Reader on them is used.
toml::table parseSettingsFile(const fs::path& file) {
    const std::string text = readFile(file);
    try {
        return toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        // Parser errors are turned into ESettingsError, so callers have one exception type for an
        // unreadable file, bad syntax and bad values alike.
        const auto& where = e.source().begin;
        throw ESettingsError("Settings file " + file.string() + " is not valid TOML (line " +
                             std::to_string(where.line) + ", column " +
                             std::to_string(where.column) + "): " + std::string(e.description()));
    }
}

// Keeps the pointer to `warnings`, so that vector must outlive the result; null turns the warnings
// off.
SecretSources secretSources(std::vector<std::string>* warnings) {
    SecretSources secrets;
    secrets.warnings = warnings;
    // systemd sets this variable for a service that is given credentials. Unset or empty leaves
    // `credentials` without a value, and findSecret then skips that source.
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
        secrets.credentials = fs::path(dir);
    }
    return secrets;
}

}  // namespace kavix::settings
