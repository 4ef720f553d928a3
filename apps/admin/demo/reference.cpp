/*
 * Writes the fixed master data of the LBR2 schema and records in the Context what the later stages
 * need from it: activity lists by kind, phases with their greenhouse and variety, stations, teams
 * and shifts. Rows come from constant tables in which the position or a number serves as the key,
 * so the order of entries matters. Paths are written per calendar week, so c.weeks must be filled
 * before writeReference runs. Benchmark mode changes just the number and names of the teams.
 */
#include <algorithm>
#include <cstdio>

#include "apps/admin/demo/context.h"

namespace kavix::admin::demo {
namespace {

// Status 1 means active. Both other values in use, 0 and 2, send the activity to the inactive
// list, whatever its type.
struct Activity {
    int number;
    const char* name;
    int status;
    int type;  // 1 work, 2 finishing, 3 break
};

// Order and numbers both count. writeWork takes the first finishing activity, 190, as the usual
// end of a day and the last, 191, as the rare one, and WorkWriter tests for 101, 103 and 106 by
// number.
const Activity kActivities[] = {
    {101, "Harvesting", 1, 1},
    {102, "Deleafing", 1, 1},
    {103, "Clipping", 1, 1},
    {104, "Lowering", 1, 1},
    {105, "Pruning", 1, 1},
    {106, "Twisting", 1, 1},
    {107, "Planting", 1, 1},
    {108, "Spraying", 1, 1},
    {109, "Scouting", 1, 1},
    {110, "Cleaning", 1, 1},
    {111, "Packing", 1, 1},
    {112, "Sorting", 1, 1},
    {113, "Irrigation check", 1, 1},
    {114, "Maintenance", 1, 1},
    {115, "Training", 1, 1},
    {116, "Pollination", 1, 1},
    {150, "Hand watering (retired)", 0, 1},
    {151, "Old packing line", 0, 1},
    {152, "Christmas plants", 2, 1},
    {180, "Break", 1, 3},
    {190, "Finished for the day", 1, 2},
    {191, "Sent home", 1, 2},
};

// `greenhouse` and `variety` are one-based positions in kGreenhouses and kVarieties: phase 3 lies
// in greenhouse 2 and grows variety 4, "Mini Cucumber".
struct Phase {
    int number;
    const char* shortName;
    const char* longName;
    int greenhouse;
    int variety;
};

const Phase kPhases[] = {
    {1, "P1 TOM", "Phase 1 Tomatoes on the vine", 1, 1},
    {2, "P2 CHR", "Phase 2 Cherry tomatoes", 1, 2},
    {3, "P3 CUC", "Phase 3 Mini cucumbers", 2, 4},
    {4, "P4 PEP", "Phase 4 Sweet peppers", 3, 5},
    {5, "P5 EGG", "Phase 5 Eggplant", 4, 6},
    {6, "P6 PRP", "Phase 6 Propagation", 4, 3},
};

// Short name, then long name. The loop in writeReference has a literal bound of 4, so a new entry
// needs that bound raised too.
const char* const kGreenhouses[][2] = {
    {"GH1 N", "Greenhouse 1 North"},
    {"GH2 S", "Greenhouse 2 South"},
    {"GH3 E", "Greenhouse 3 East"},
    {"GH4 W", "Greenhouse 4 West"},
};

const char* const kVarieties[] = {"Roma",          "Cherry Sweet",     "Beefsteak",
                                  "Mini Cucumber", "Red Sweet Pepper", "Black Beauty Eggplant"};

// The position plus one is the team number. writeSiteTables grants teams by number, for instance 6
// to SCOUT, so reordering the names changes who sees which crew.
const char* const kTeams[] = {"Harvest Team A",  "Harvest Team B",  "Harvest Team C",
                              "Crop Work North", "Crop Work South", "Scouting and Spraying",
                              "Planting Crew",   "Maintenance",     "Packing House",
                              "Night Cleaning"};

struct Shift {
    const char* name;
    int start;  // seconds of the day
    int finish;
};

// The position plus one is the shift number, and writeWork relies on it: 2 is the late shift, 3
// the early one and 4 the weekend one. The day shift ends at 15 * 3600 + 1800 seconds, which is
// 15:30.
const Shift kShifts[] = {
    {"Day shift", 7 * 3600, 15 * 3600 + 1800},
    {"Late shift", 14 * 3600, 22 * 3600 + 1800},
    {"Early shift", 5 * 3600 + 1800, 14 * 3600},
    {"Weekend shift", 8 * 3600, 16 * 3600 + 1800},
};

const char* const kSupervisors[] = {"Anna de Vries", "Marco Rossi", "Linh Nguyen", "Peter Bakker",
                                    "Sofia Alvarez"};

// writeWork draws path numbers from 1 to 8 with its own literal, so a lower value here would leave
// work rows on paths that have no PATHS row. It must stay below 100 to keep the numbers of two
// phases apart.
constexpr int kPathsPerPhase = 8;
constexpr int kStations = 8;

// The pattern may use one or two integer conversions; a surplus argument is ignored. Results
// longer than 63 characters are cut off.
std::string format(const char* pattern, int a, int b = 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, a, b);
    return buf;
}

}  // namespace

void writeReference(Context& c) {
    TableRows activity(c.sink, "LBR2", "ACTIVITY");
    for (const auto& a : kActivities) {
        activity.start()
            .set("ACTIVITY", a.number)
            .set("NAME", a.name)
            .set("STATUS", a.status)
            .set("ACTIVITYTYPE", a.type)
            .emit();
        // Status is tested before type, so a retired activity never reaches the lists that work
        // rows are drawn from. The break is a single number, not a list: with two active break
        // entries the last would win.
        if (a.status != 1)
            c.inactiveActivities.push_back(a.number);
        else if (a.type == 1)
            c.workActivities.push_back(a.number);
        else if (a.type == 2)
            c.finishActivities.push_back(a.number);
        else
            c.breakActivity = a.number;
    }
    c.tally(activity);

    const int year = c.options.today.year;
    TableRows greenhouse(c.sink, "LBR2", "GREENHOUSE");
    TableRows variety(c.sink, "LBR2", "VARIETY");
    // Last year, this year and next year each get a full set under the same numbers, since
    // benchmark work rows reach 364 days back and can fall in the previous year.
    for (int y = year - 1; y <= year + 1; ++y) {
        for (int g = 0; g < 4; ++g)
            greenhouse.start()
                .set("GREENHOUSE", g + 1)
                .set("FISCALYEAR", y)
                .set("SHORTNAME", kGreenhouses[g][0])
                .set("LONGNAME", kGreenhouses[g][1])
                .emit();
        for (int v = 0; v < 6; ++v)
            variety.start()
                .set("VARIETY", v + 1)
                .set("FISCALYEAR", y)
                .set("LONGNAME", kVarieties[v])
                .emit();
    }
    c.tally(greenhouse);
    c.tally(variety);

    TableRows phase(c.sink, "LBR2", "PHASE");
    for (const auto& p : kPhases) {
        phase.start()
            .set("PHASE", p.number)
            .set("SHORTNAME", p.shortName)
            .set("LONGNAME", p.longName)
            .emit();
        // WorkWriter looks up greenhouse and variety by phase number, so each phase offered for
        // picking needs both entries.
        c.phases.push_back(p.number);
        c.phaseGreenhouse[p.number] = p.greenhouse;
        c.phaseVariety[p.number] = p.variety;
    }
    c.tally(phase);

    // The same paths every week; a path is numbered by its phase.
    TableRows paths(c.sink, "LBR2", "PATHS");
    // Each week gets 6 * 8 = 48 rows. Path 3 of phase 2 is number 203 and is called "P2 path 03".
    for (const auto& w : c.weeks)
        for (const auto& p : kPhases)
            for (int n = 1; n <= kPathsPerPhase; ++n)
                paths.start()
                    .set("PATH", p.number * 100 + n)
                    .set("NAME", format("P%d path %02d", p.number, n))
                    .set("FISCALYEAR", w.fiscalYear)
                    .set("WEEKNO", w.weekNo)
                    .set("PHASE", p.number)
                    .set("GREENHOUSE", p.greenhouse)
                    .emit();
    c.tally(paths);

    // Ten bays, four sections and five supervisors match the remainders WorkWriter::begin takes
    // (path % 10, path % 4 and team % 5), so the numbers it derives have a row here.
    TableRows bay(c.sink, "LBR2", "BAY");
    for (int b = 1; b <= 10; ++b)
        bay.start().set("BAY", b).set("LONGNAME", format("Bay %d", b)).emit();
    c.tally(bay);
    TableRows section(c.sink, "LBR2", "SECTION");
    for (int s = 1; s <= 4; ++s)
        section.start()
            .set("SECTION", s)
            .set("LONGNAME", std::string("Section ") + static_cast<char>('A' + s - 1))
            .emit();
    c.tally(section);
    TableRows supervisor(c.sink, "LBR2", "SUPERVISOR");
    for (int s = 0; s < 5; ++s)
        supervisor.start().set("SUPERVISOR", s + 1).set("LONGNAME", kSupervisors[s]).emit();
    c.tally(supervisor);

    // Clock stations: group 2 names them, group 34 gives each its phase (as text).
    TableRows luts(c.sink, "LBR2", "LUTS");
    for (int s = 1; s <= kStations; ++s) {
        // There are more stations than phases, so the list wraps: stations 7 and 8 stand at phases
        // 1 and 2.
        const int ph = kPhases[(s - 1) % 6].number;
        c.stations.push_back(s);
        c.stationPhase[s] = ph;
        luts.start()
            .set("GROUPTYPE", 2)
            .set("LOOKUP", s)
            .set("RESPONSE", format("Clock %d, phase %d door", s, ph))
            .emit();
        luts.start()
            .set("GROUPTYPE", 34)
            .set("LOOKUP", s)
            .set("RESPONSE", std::to_string(ph))
            .emit();
    }
    c.tally(luts);

    TableRows team(c.sink, "LBR2", "TEAM");
    // A benchmark site has one team per 25 workers and at least one: 1000 workers give 40 teams,
    // 10 workers give 1. The demo site has ten, the length of kTeams, which is why benchmark names
    // are generated.
    const int teamCount = c.benchmark() ? std::max(1, c.options.workers / 25) : 10;
    for (int t = 1; t <= teamCount; ++t) {
        std::string name = c.benchmark() ? format("Team %04d", t) : kTeams[t - 1];
        team.start().set("TEAM", t).set("LONGNAME", name).emit();
        c.teams.push_back(t);
    }
    c.tally(team);

    TableRows shift(c.sink, "LBR2", "SHIFT");
    for (int s = 0; s < 4; ++s) {
        shift.start()
            .set("SHIFT", s + 1)
            .set("LONGNAME", kShifts[s].name)
            .set("START", timeOfDay(kShifts[s].start))
            .set("FINISH", timeOfDay(kShifts[s].finish))
            .emit();
        c.shifts.push_back(s + 1);
    }
    c.tally(shift);
}

// Shift numbers start at 1 and wrap after 4, so 5 gives the day shift again. The argument must be
// at least 1, because 0 would index before the table; writeWork raises it to 1 for that reason.
int shiftStart(int shift) {
    return kShifts[(shift - 1) % 4].start;
}

}  // namespace kavix::admin::demo
