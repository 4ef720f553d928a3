/*
 * Runs the stages that generate the demo site, one after another over a shared Context, and
 * returns the row counts they tallied. TableRows, used by the stages for their output, builds one
 * row at a time in the column order of its table and passes it to the sink. The week lookup and
 * date helpers keep everything relative to the day given in the options. An exception from a stage
 * ends the run, and rows already sent stay with the sink.
 */
#include "apps/admin/demo/site.h"

#include <algorithm>

#include "apps/admin/demo/context.h"
#include "common/errors.h"
#include "common/time_text.h"

namespace kavix::admin {
namespace demo {

TableRows::TableRows(RowSink& sink, std::string_view schema, std::string_view name)
    : sink_(sink), table_(db::findTable(schema, name)) {
    if (!table_)
        throw Exception("Demo site: no table " + std::string(schema) + "." + std::string(name));
    row_.resize(table_->columns.size());
}

// Clears what the previous row left behind, so a column not set for this row goes out as a default
// Value and not as an old one.
TableRows& TableRows::start() {
    for (auto& v : row_) v = Value();
    return *this;
}

// A linear search by exact name that throws for an unknown column. WorkWriter calls it once per
// column and keeps the result.
int TableRows::index(std::string_view column) const {
    for (std::size_t i = 0; i < table_->columns.size(); ++i)
        if (table_->columns[i].name == column) return static_cast<int>(i);
    throw Exception("Demo site: no column " + table_->name + "." + std::string(column));
}

// The count goes up after the insert has returned, so a row whose insert throws is not counted.
void TableRows::emit() {
    sink_.insert(*table_, row_);
    ++count_;
}

// Adds to the total instead of replacing it, so several writers may feed one table, but each must
// be tallied once and after its last row.
void Context::tally(const TableRows& rows) {
    counts[rows.table().schema + "." + rows.table().name] += rows.count();
}

// Finds the first week that starts after `d` and steps back one. With weeks starting on the 1st
// and the 8th, the 7th stops at the second week and yields the first. Days before the first week
// or after the end of the last give a null pointer. The result points into `weeks` and does not
// survive a change to that vector.
const Week* Context::weekOf(const Date& d) const {
    // Weeks are in date order and follow one another without gaps.
    auto it = std::upper_bound(weeks.begin(), weeks.end(), d,
                               [](const Date& day, const Week& w) { return day < w.start; });
    if (it == weeks.begin()) return nullptr;
    --it;
    return d <= it->end ? &*it : nullptr;
}

Date addDays(const Date& d, long days) {
    return civilFromDays(daysFromCivil(d) + days);
}

int weekday(const Date& d) {
    // Monday is 1 and Sunday 7. Day 0 gives (0 + 7 + 3) % 7 + 1 = 4, a Thursday; adding 7 keeps
    // the remainder positive for days before 1970.
    long n = daysFromCivil(d);  // 1970-01-01 was a Thursday
    return static_cast<int>(((n % 7) + 7 + 3) % 7) + 1;
}

// Hours are not wrapped, so callers pass less than 86400. For example, 27060 becomes 07:31:00.
Time timeOfDay(int s) {
    return Time{s / 3600, (s / 60) % 60, s % 60};
}

Timestamp at(const Date& d, int s) {
    return Timestamp{d, timeOfDay(s), 0};
}

}  // namespace demo

const std::vector<DemoAccount>& demoAccounts() {
    static const std::vector<DemoAccount> accounts = {
        {"DEMOSVC", "service account of the site's databases (first settings group)", true},
        {"DEMOAUX", "service account of the second settings group", true},
        {"GROWER", "head grower: every team, every module", false},
        {"PLANNER", "labour planner: the harvest and crop-work teams", false},
        {"SCOUT", "pest scout: the scouting team, pest-monitoring modules", false},
        {"CLERK",
         "payroll clerk: team rights but no worker carries the account (empty menu); reads only "
         "(role reader: a punch or a note is refused)",
         false, true},
    };
    return accounts;
}

std::map<std::string, long> generateDemoSite(const DemoOptions& options, RowSink& sink,
                                             const DemoProgress& progress) {
    // Zero is valid and selects the ordinary demo site.
    if (options.workers < 0) throw Exception("Demo site: the worker count must not be negative");
    demo::Context c(options, sink, progress);
    auto stage = [&](const char* name, void (*part)(demo::Context&)) {
        if (progress) progress(name, 0, 1);
        part(c);
        if (progress) progress(name, 1, 1);
    };
    // The order is fixed by the data: reference reads the weeks, site reads the teams, and work
    // needs workers, phases and activities to be in the Context.
    stage("calendar", demo::writeCalendar);
    stage("reference", demo::writeReference);
    stage("site", demo::writeSiteTables);
    stage("workers", demo::writeWorkforce);
    stage("work", demo::writeWork);
    stage("observations", demo::writeObservations);
    return c.counts;
}

}  // namespace kavix::admin
