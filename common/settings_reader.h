#pragma once
// The settings loader's own tools, for common/settings*.cpp only: a TOML table read under a
// setting's full name, the checks that name the setting in their message, and where secrets
// come from. Every message names the setting and the file and never repeats a value.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace kavix::settings {

using KeyList = std::vector<std::string>;

// What the settings file is called when KAVIX_SETTINGS does not name one.
inline constexpr const char* kSettingsFileName = "kavix-server.toml";

bool isControl(char c);

// Reads one TOML table and reports problems under the setting's full name.
class Reader {
  public:
    Reader(const std::filesystem::path& file, const toml::table& table, std::string prefix)
        : file_(file), table_(table), prefix_(std::move(prefix)) {}

    std::string name(std::string_view key) const { return prefix_ + std::string(key); }

    [[noreturn]] void fail(std::string_view key, std::string_view problem) const;
    // `alternatives`: other ways to give it, said after "is missing".
    [[noreturn]] void missing(std::string_view key, std::string_view alternatives = {}) const;
    [[noreturn]] void malformed(std::string_view key, std::string_view expected) const;

    bool has(std::string_view key) const { return table_.contains(key); }
    const toml::node* node(std::string_view key) const { return table_.get(key); }

    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<std::int64_t> optionalInteger(std::string_view key, std::int64_t min,
                                                std::int64_t max) const;
    const toml::table* optionalTable(std::string_view key) const;
    const toml::array& requiredArray(std::string_view key) const;

    // Keys nobody reads are most likely typing mistakes: say so instead of ignoring them. A
    // top-level key found in a table written with a header gets the hint to move it up.
    void warnUnknown(const KeyList& known, const KeyList& topLevel,
                     std::vector<std::string>* warnings) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::string header() const;
    std::optional<std::string> headerHolding(std::string_view key) const;

    const std::filesystem::path& file_;
    const toml::table& table_;
    std::string prefix_;
};

// Where secrets (passwords, keys) come from besides the settings file, and what was found.
struct SecretSources {
    std::optional<std::filesystem::path> credentials;  // $CREDENTIALS_DIRECTORY: LoadCredential
    std::vector<std::string>* warnings = nullptr;
    bool inSettingsFile = false;  // a secret written in the settings file itself
};
SecretSources secretSources(std::vector<std::string>* warnings);

// A secret file's text without its trailing newline; one that other users can read is warned of.
std::string readSecretFile(const Reader& r, std::string_view key, const std::filesystem::path& path,
                           std::string_view what, SecretSources& sources);
// `key` in the file, else the file that `key`File names, else the systemd credential
// `credential`; the example's published placeholders are refused.
std::optional<std::string> optionalSecret(const Reader& r, std::string_view key,
                                          const std::string& credential, SecretSources& sources);
std::string requiredSecret(const Reader& r, std::string_view key, const std::string& credential,
                           SecretSources& sources);

void requireLetters(const Reader& r, std::string_view key, const std::string& v, std::size_t length,
                    bool digitsToo);
void requireMailAddress(const Reader& r, std::string_view key, const std::string& v);
void requireUrl(const Reader& r, std::string_view key, const std::string& v,
                std::initializer_list<std::string_view> schemes);
void requireNoControl(const Reader& r, std::string_view key, const std::string& v,
                      std::string_view expected);
void requireWritableFolder(const Reader& r, std::string_view key,
                           const std::filesystem::path& folder, bool byDefault);
// Relative paths are taken relative to the settings file's folder.
std::filesystem::path resolvePath(const std::filesystem::path& file, const std::string& text);
// A file that the server reads later (and again on SIGHUP): checked now.
std::filesystem::path readableFile(const Reader& r, std::string_view key, const std::string& text);

toml::table parseSettingsFile(const std::filesystem::path& file);

}  // namespace kavix::settings
