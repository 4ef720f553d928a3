#pragma once
// Every setting, declared once: one table per section, each row naming the key, its type and
// bounds, the field it fills and how it is read (after pgbouncer's table of settings and nginx's
// per-module command tables). The known keys, the loaders and the test of docs/settings.md and
// the example file all come from these tables. A field's default is its initializer in its
// section's struct (common/settings.h), which a row reaches through its field. Read-only after
// static start-up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/settings.h"

namespace kavix::settings {

class Reader;
struct SecretSources;

using KeyList = std::vector<std::string>;

// What a loader hands every row: the table read, secrets, and where warnings go.
struct Load {
    const Reader& r;
    SecretSources& secrets;
    std::vector<std::string>* warnings;
};

enum class Kind {
    Integer,       // a whole number from min to max
    Milliseconds,  // a whole number of ms from min to max
    Text,          // `check`, when given, refuses a wrong one
    Secret,        // a text that may also come from `key`File or the systemd credential
    Path,          // relative to the settings file's folder
    List,          // an array of texts
    Table,         // [Key], read by its own rows
    Tables,        // [[Key]], each read by its own rows
    Refused,       // not a setting: given, it stops start-up with `refusal`
};

enum class Need { Optional, Required };

template <class Owner>
using Field =
    std::variant<std::monostate, std::size_t Owner::*, int Owner::*, std::uint16_t Owner::*,
                 std::optional<std::uint16_t> Owner::*, std::chrono::milliseconds Owner::*,
                 std::string Owner::*, std::filesystem::path Owner::*,
                 std::vector<std::string> Owner::*, std::vector<NetworkRange> Owner::*,
                 std::vector<ServiceAccountGroup> Owner::*, std::vector<DatabaseAlias> Owner::*,
                 ConnectionDefaults Owner::*, SmtpSettings Owner::*>;

using TextCheck = void (*)(const Reader&, std::string_view key, const std::string& value);

template <class Owner>
struct Row {
    std::string_view key;
    Kind kind;
    Field<Owner> field = {};
    Need need = Need::Optional;
    std::int64_t min = 0;  // Integer, Milliseconds
    std::int64_t max = 0;
    TextCheck check = nullptr;  // Text, Secret
    // Replaces the reading by kind, for values that depend on others or on the disk.
    void (*read)(const Row&, Load&, Owner&) = nullptr;
    std::string_view credential = {};   // Secret: its systemd credential
    std::string_view environment = {};  // Text, Secret: what kavix takes first
    std::string_view refusal = {};      // Refused
};

// One section of docs/settings.md: its heading and the top-level settings under it.
struct Section {
    std::string_view heading;
    std::span<const Row<Settings>> rows;
};

// In the order they are read: a row may rely on the rows before it.
std::span<const Section> sections();
std::span<const Row<ConnectionDefaults>> connectionDefaultsRows();
std::span<const Row<SmtpSettings>> smtpRows();
std::span<const Row<ServiceAccountGroup>> serviceAccountRows();
std::span<const Row<DatabaseAlias>> databaseAliasRows();

// The top-level row of `key`; throws std::logic_error for a key no table has.
const Row<Settings>& topLevelRow(std::string_view key);
// Every key that may stand before the first table header, with the File forms of secrets.
const KeyList& topLevelKeys();

template <class Owner>
KeyList keysOf(std::span<const Row<Owner>> rows) {
    KeyList keys;
    for (const Row<Owner>& row : rows) {
        if (row.kind == Kind::Refused) continue;
        keys.emplace_back(row.key);
        if (row.kind == Kind::Secret) keys.push_back(std::string(row.key) + "File");
    }
    return keys;
}

// Reads one row, or all rows of a table (then warns of its unknown keys), into `owner`.
void readRow(const Row<Settings>& row, Load& load, Settings& owner);
void readRows(std::span<const Row<Settings>> rows, Load& load, Settings& owner);
ConnectionDefaults readConnectionDefaults(Load& load);

}  // namespace kavix::settings
