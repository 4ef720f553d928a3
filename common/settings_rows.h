#pragma once
// Reading the rows of a table, for the settings loader's own files.
#include <span>
#include <variant>

#include "common/settings_tables.h"

namespace kavix::settings {

// The field that `row` names, in `owner`.
template <class T, class Owner>
T& fieldOf(const Row<Owner>& row, Owner& owner) {
    return owner.*std::get<T Owner::*>(row.field);
}

// Reads every row into `owner`.
template <class Owner>
void readEachRow(std::span<const Row<Owner>> rows, Load& load, Owner& owner);
// Reads every row into `owner`, then warns of the keys that no row names.
template <class Owner>
void readTable(std::span<const Row<Owner>> rows, Load& load, Owner& owner);

}  // namespace kavix::settings
