#pragma once
// Shared state of one demo-site generation; internal to the generator.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/admin/demo/site.h"
#include "database/schema.h"

namespace kavix::admin::demo {

// splitmix64: the same numbers on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<unsigned>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }  // both inclusive
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(static_cast<int>(v.size()))];
    }

  private:
    std::uint64_t state_;
};

// Rows of one table, built by column name and written through the sink.
class TableRows {
  public:
    TableRows(RowSink& sink, std::string_view schema, std::string_view name);
    TableRows& start();  // a new row of nulls
    TableRows& set(std::string_view column, Value v) {
        row_[index(column)] = std::move(v);
        return *this;
    }
    void setAt(int i, Value v) { row_[i] = std::move(v); }
    int index(std::string_view column) const;
    void emit();
    long count() const { return count_; }
    const db::TableDef& table() const { return *table_; }

  private:
    RowSink& sink_;
    const db::TableDef* table_;
    Row row_;
    long count_ = 0;
};

struct Worker {
    int number = 0;
    std::string first;
    std::string last;
    int status = 1;
    std::string account;  // empty for most
    int team = 0;         // team today (first of two when doubled)
    int shift = 0;        // 0: no shift at all
    std::vector<int> skills;
    int defaultActivity = 0;
    int station = 0;
    int homePhase = 0;
    long workedSeconds = 0;
    int workedDays = 0;
};

struct Week {
    int fiscalYear;
    int weekNo;
    Date start;
    Date end;
};

struct Context {
    Context(const DemoOptions& s, RowSink& k, const DemoProgress& p)
        : options(s), sink(k), progress(p), rng(s.seed) {}
    DemoOptions options;
    RowSink& sink;
    const DemoProgress& progress;
    Random rng;
    std::map<std::string, long> counts;

    // Filled by the reference part, used by the others.
    std::vector<Week> weeks;
    std::vector<int> workActivities;      // ACTIVITYTYPE 1, active
    std::vector<int> finishActivities;    // ACTIVITYTYPE 2, active
    std::vector<int> inactiveActivities;  // STATUS not 1
    int breakActivity = 0;
    std::vector<int> teams;
    std::vector<int> shifts;
    std::vector<int> phases;
    std::map<int, int> phaseGreenhouse;  // phase -> greenhouse
    std::map<int, int> phaseVariety;     // phase -> variety
    std::vector<int> stations;
    std::map<int, int> stationPhase;
    std::vector<Worker> workers;

    bool benchmark() const { return options.workers > 0; }
    void tally(const TableRows& rows);
    const Week* weekOf(const Date& d) const;
};

// The parts of the site, in the order they are written.
void writeCalendar(Context& c);      // SITEBASE.PERIOD
void writeReference(Context& c);     // activities, greenhouses, phases, varieties, paths, ...
void writeSiteTables(Context& c);    // system values, lookups, menus, modules, rights
void writeWorkforce(Context& c);     // workers, teams, shifts, skills, notes, photos
void writeWork(Context& c);          // punches and worked time
void writeEmployees(Context& c);     // the workers themselves, with totals of their work
void writeObservations(Context& c);  // pest-monitoring observations and photos

// Calendar helpers shared by the parts.
Date addDays(const Date& d, long days);
int weekday(const Date& d);  // 1 Monday .. 7 Sunday
Timestamp at(const Date& d, int secondsOfDay);
Time timeOfDay(int secondsOfDay);
int shiftStart(int shift);  // seconds of the day

}  // namespace kavix::admin::demo
