#pragma once
// What an account of an embedded database may do: the same roles, with the same rights, as a
// PostgreSQL site's group roles (kavix-admin, docs/databases.md). The rights are checked against
// what a statement touches (SQLite's authorizer tells that when it is prepared) and the role of
// the signed-in user who runs it, never of the handle it runs on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavix::db::embedded {

enum class Role {
    kService,     // the system values, the menu tables; inserts into the access log
    kReader,      // reads every table; inserts into the access log
    kWriter,      // also the rows the catalogue writes: punches, notes, pest-monitoring records
    kAdmin,       // also every table's rows (the site's data); the access log only by insert
    kEveryRight,  // an account made before accounts had roles: what it could always do
};

// "service", "reader", "writer", "admin", "every right"; parse takes the first four only.
std::string roleWord(Role role);
std::optional<Role> parseRoleWord(std::string_view word);

enum class Operation { kSelect, kInsert, kUpdate, kDelete, kOther };

// One thing a statement does: an operation on a table ("LBR2.WORKDATA"); kOther (schema changes,
// pragmas, attachments) names what SQLite reported.
struct TableAccess {
    Operation operation = Operation::kSelect;
    std::string object;
    bool operator==(const TableAccess&) const = default;
};

bool permits(Role role, const TableAccess& access);

// Throws DB2's SQL0551N (SQLSTATE 42501) for the first access that `role` does not permit.
void checkAccess(const std::string& user, Role role, const std::vector<TableAccess>& accesses);

}  // namespace kavix::db::embedded
