// docs/settings.md and the example settings file against the tables the loader reads, both ways:
// a setting added to a table and not documented fails here, and so does a documented one that
// no table has.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/settings_tables.h"

namespace kavix::settings {
namespace {

std::vector<std::string> linesOf(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The names written in backticks.
std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> names;
    for (auto open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const auto close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        names.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// What the Default column starts with for a row read by its kind; nullopt: not checked.
template <class Owner>
std::optional<std::string> defaultText(const Row<Owner>& row) {
    if (row.read || row.need == Need::Required) return std::nullopt;
    static const Owner defaults{};
    return std::visit(
        [&](auto member) -> std::optional<std::string> {
            if constexpr (std::is_same_v<decltype(member), std::monostate>) {
                return std::nullopt;
            } else {
                using T = std::remove_cvref_t<decltype(defaults.*member)>;
                const T& value = defaults.*member;
                if constexpr (std::is_integral_v<T>) {
                    return std::to_string(value);
                } else if constexpr (std::is_same_v<T, std::chrono::milliseconds>) {
                    return std::to_string(value.count());
                } else if constexpr (std::is_same_v<T, std::string>) {
                    return value.empty() ? "none" : "`\"" + value + "\"`";
                } else {
                    return std::nullopt;
                }
            }
        },
        row.field);
}

// One documented setting: its section heading, its Type and Default cells, the whole line.
struct Documented {
    std::string heading;
    std::string type;
    std::string byDefault;
    std::string line;
};

class SettingsReference : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string heading;
        bool secrets = false;
        for (const std::string& line : linesOf(KAVIX_SETTINGS_REFERENCE)) {
            if (startsWith(line, "## ")) {
                heading = line.substr(3);
                secrets = startsWith(heading, "Secrets");
                continue;
            }
            if (!startsWith(line, "| ") || startsWith(line, "| Setting")) continue;
            const auto cells = cellsOf(line);
            ASSERT_GE(cells.size(), 3u) << line;
            if (secrets) {
                // "`[Smtp]` `PasswordFile`": the table, then the key.
                auto fileForm = backticked(cells[1]);
                std::erase_if(fileForm, [](const std::string& n) { return startsWith(n, "["); });
                const auto credential = backticked(cells[2]);
                ASSERT_FALSE(fileForm.empty() || credential.empty()) << line;
                secretsDocumented.emplace(fileForm.front(), credential.front());
                continue;
            }
            ASSERT_GE(cells.size(), 4u) << line;
            for (const std::string& name : backticked(cells[0])) {
                EXPECT_TRUE(
                    documented.emplace(name, Documented{heading, cells[1], cells[2], line}).second)
                    << name << " is documented twice";
            }
        }
    }

    // Checks the rows of one table, documented under `heading` as `prefix`Key.
    template <class Owner>
    void expectDocumented(std::span<const Row<Owner>> rows, const std::string& heading,
                          const std::string& prefix) {
        for (const Row<Owner>& row : rows) {
            // [Tables] are documented by their keys.
            if (row.kind == Kind::Refused || row.kind == Kind::Table) continue;
            const std::string name = prefix + std::string(row.key);
            expected.insert(name);
            const auto it = documented.find(name);
            if (it == documented.end()) {
                ADD_FAILURE() << name << " is not in docs/settings.md";
                continue;
            }
            const Documented& d = it->second;
            EXPECT_EQ(d.heading, heading) << name;
            if (row.kind == Kind::Integer || row.kind == Kind::Milliseconds) {
                EXPECT_TRUE(startsWith(
                    d.type, "integer " + std::to_string(row.min) + ".." + std::to_string(row.max)))
                    << name << ": " << d.type;
            }
            if (prefix.empty() && row.need == Need::Required) {
                EXPECT_TRUE(startsWith(d.byDefault, "required")) << name << ": " << d.byDefault;
            }
            if (auto text = defaultText(row)) {
                EXPECT_TRUE(startsWith(d.byDefault, *text))
                    << name << ": " << d.byDefault << ", not " << *text;
            }
            if (row.kind == Kind::Secret) {
                secretsExpected.emplace(std::string(row.key) + "File", std::string(row.credential));
            } else if (!row.credential.empty()) {
                secretsExpected.emplace(std::string(row.key), std::string(row.credential));
            }
        }
    }

    // [[Tables]] are documented in one row that names each of their keys.
    template <class Owner>
    void expectKeysNamed(std::span<const Row<Owner>> rows, const std::string& table) {
        const auto it = documented.find(table);
        ASSERT_NE(it, documented.end()) << table;
        for (const Row<Owner>& row : rows) {
            const auto names = backticked(it->second.line);
            EXPECT_NE(std::find(names.begin(), names.end(), row.key), names.end())
                << table << " does not name " << row.key;
            if (row.kind == Kind::Secret) {
                secretsExpected.emplace(std::string(row.key) + "File", std::string(row.credential));
            }
        }
    }

    std::map<std::string, Documented> documented;
    std::set<std::pair<std::string, std::string>> secretsDocumented;  // File form, credential
    std::set<std::string> expected;
    std::set<std::pair<std::string, std::string>> secretsExpected;
};

TEST_F(SettingsReference, DocumentsEverySettingOfTheTablesAndNoOther) {
    for (const Section& section : sections()) {
        const std::string heading(section.heading);
        expectDocumented(section.rows, heading, "");
        for (const Row<Settings>& row : section.rows) {
            if (row.key == "ConnectionDefaults") {
                expectDocumented(connectionDefaultsRows(), heading, "ConnectionDefaults.");
            } else if (row.key == "Smtp") {
                expectDocumented(smtpRows(), heading, "Smtp.");
            } else if (row.key == "ServiceAccounts") {
                expectKeysNamed(serviceAccountRows(), "ServiceAccounts");
            } else if (row.key == "DatabaseAliases") {
                expectKeysNamed(databaseAliasRows(), "DatabaseAliases");
            } else if (row.kind == Kind::Table || row.kind == Kind::Tables) {
                ADD_FAILURE() << row.key << ": a table this test does not know";
            }
        }
    }
    for (const auto& [name, d] : documented) {
        EXPECT_TRUE(expected.contains(name)) << name << " (" << d.heading << ") is in no table";
    }
    EXPECT_EQ(secretsDocumented, secretsExpected);
}

// The example shows every setting (a secret by itself or by its File form), each in the table
// where the loader looks for it: a commented key below a [table] header would, uncommented,
// land in that table.
TEST(ExampleSettingsFile, ShowsEverySettingWhereItIsRead) {
    const std::regex keyLine(R"(^(# ?)?([A-Z][A-Za-z]*) = (.*)$)");
    const std::regex header(R"(^\[\[?([A-Za-z]+)\]\]?\s*$)");
    const std::regex inlineKey(R"(([A-Z][A-Za-z]*) = )");
    std::map<std::string, std::set<std::string>> shown;  // table ("" for top level) -> keys
    std::string table, array;
    for (const std::string& line : linesOf(KAVIX_EXAMPLE_SETTINGS)) {
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            table = m[1];
            shown[""].insert(table);
        } else if (!array.empty()) {
            if (startsWith(line, "]")) array.clear();
            for (std::sregex_iterator it(line.begin(), line.end(), inlineKey), end; it != end;
                 ++it) {
                shown[array].insert((*it)[1]);
            }
        } else if (std::regex_match(line, m, keyLine)) {
            shown[table].insert(m[2]);
            if (table.empty() && m[3] == "[") array = m[2];
        }
    }
    const auto expectShown = [&](const std::string& in, const KeyList& known, auto rows) {
        for (const std::string& key : shown[in]) {
            EXPECT_NE(std::find(known.begin(), known.end(), key), known.end())
                << key << " in [" << in << "] is no setting of it";
        }
        for (const auto& row : rows) {
            if (row.kind == Kind::Refused) continue;
            const std::string key(row.key);
            EXPECT_TRUE(shown[in].contains(key) ||
                        (row.kind == Kind::Secret && shown[in].contains(key + "File")))
                << key << " is not shown in [" << in << "]";
        }
    };
    std::vector<Row<Settings>> top;
    for (const Section& section : sections())
        top.insert(top.end(), section.rows.begin(), section.rows.end());
    expectShown("", topLevelKeys(), top);
    expectShown("Smtp", keysOf(smtpRows()), smtpRows());
    expectShown("ServiceAccounts", keysOf(serviceAccountRows()), serviceAccountRows());
    expectShown("ConnectionDefaults", keysOf(connectionDefaultsRows()), connectionDefaultsRows());
    expectShown("DatabaseAliases", keysOf(databaseAliasRows()), databaseAliasRows());
    EXPECT_EQ(shown.size(), 5u);
}

}  // namespace
}  // namespace kavix::settings
