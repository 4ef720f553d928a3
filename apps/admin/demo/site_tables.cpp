/*
 * Fills the SITEBASE tables: lookup lists, the menu with its modules, the rights of the demo
 * accounts and two weeks of access log. The content comes from constant tables that refer to each
 * other by number, so a module or menu group number must be changed wherever it is used. Team
 * rights are checked against c.teams, which must therefore be filled before writeSiteTables runs.
 * The log draws from the shared c.rng, so more or fewer draws here change the random values later
 * stages receive.
 */
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "apps/admin/demo/context.h"

namespace kavix::admin::demo {
namespace {

// Positions count from 1, so inserting a response in the middle of a list renumbers those behind
// it: in group 15 "Rows" is 2 because it stands second. Append new ones at the end to keep stored
// numbers valid.
struct Group {
    int type;
    std::vector<const char*> responses;  // LOOKUP and SORTORDER follow the position
};

// Site lookup lists. 2 and 15 feed punch entry; 182 to 207 feed pest monitoring
// (204 is the list of workers left out of the worker lists and is written with the workers).
const Group kGroups[] = {
    {2, {"Clock", "Handheld", "Office correction"}},
    {15, {"Kilograms", "Rows", "Plants", "Trays"}},
    {182, {"Pest", "Disease", "Beneficial", "Physiological", "Weed"}},
    {183,
     {"Whitefly", "Thrips", "Aphids", "Spider mite", "Tuta absoluta", "Botrytis", "Powdery mildew",
      "Root rot"}},
    {192, {"None", "Low", "Moderate", "High", "Severe"}},
    {193, {"Single plant", "Row", "Path", "Bay", "Whole phase"}},
    {194, {"Count", "Percent", "Index 0-5"}},
    {195, {"Head", "Middle", "Bottom", "Roots", "Fruit"}},
    {196, {"Open", "Treated", "Monitoring", "Resolved"}},
    {197, {"per leaf", "per card", "per plant", "percent"}},
    {198, {"Biological release", "Chemical spray", "Removal", "Cultural measure"}},
    {199, {"Post 1", "Post 2", "Post 3", "Post 4", "Post 5", "Post 6"}},
    {200, {"No action", "Released beneficials", "Sprayed", "Removed plants"}},
    {201, {"Encarsia", "Amblyseius", "Phytoseiulus", "Orius", "Bumblebees"}},
    {202, {"Yellow card", "Blue card", "Pheromone trap"}},
    {203, {"Sunny", "Cloudy", "Rain", "Hot"}},
    {207, {"Propagation", "Young plant", "Production", "End of crop"}},
};

// Unlike in Group, both numbers are written out, because lookups may be negative and the sort
// order does not follow them: lookup -1 has sort order 8.
struct SystemValue {
    int lookup;  // negative: retired, not shown
    int sortOrder;
    const char* value;
};

// The system values: SORTORDER is the key.
const SystemValue kSystemValues[] = {
    {0, 1, "Kavix Demo Greenhouses"},
    {1, 2, "DEMO"},
    {2, 3, "1.4.0.0"},
    {3, 4, "support@demo.kavix.example"},
    {4, 5, "Monday"},
    {5, 6, "48"},
    {6, 7, "100000-199999"},
    {-1, 8, "retired: old clock server 10.0.0.12"},
    {-2, 0, "retired: first site code"},
};

// A module may sit in several menu groups and gets one MODULEGROUP row for each: module 103 is
// listed under 1 and 4.
struct Module {
    int number;
    const char* name;
    int sort;
    int clientModule;  // 1000 to 1005: legacy desktop modules, never on a menu
    int icon;
    std::vector<int> groups;
};

// The module numbers return in the rights lists and the access log of writeSiteTables. `sort`
// values repeat from one group to the next, as with 101 and 201, which both have 10.
const Module kModules[] = {
    {101, "Attendance board", 10, 1101, 3, {1}},
    {102, "Punch clock", 20, 1102, 7, {1}},
    {103, "Worked hours check", 30, 1103, 12, {1, 4}},
    {104, "Team planner", 40, 1104, 5, {1}},
    {105, "Worker file", 50, 1105, 9, {1}},
    {201, "Crop registration", 10, 1201, 14, {2}},
    {202, "Harvest forecast", 20, 1202, 15, {2}},
    {301, "Pest scouting", 10, 1301, 20, {3}},
    {302, "Scouting photos", 20, 1302, 21, {3}},
    {401, "Labour reports", 10, 1401, 30, {4}},
    {402, "Activity chart", 20, 1402, 31, {4}},
    {501, "Users and rights", 10, 1501, 40, {5}},
    {510, "Legacy time import", 60, 1000, 0, {1}},
    {511, "Legacy payroll export", 20, 1003, 0, {5}},
    {512, "Old scanner sync", 30, 1005, 0, {5}},
};

// The position plus one is the MGROUP number that Module::groups refers to.
const char* const kMenuGroups[] = {"Labour", "Crop", "Pest Monitoring", "Reports",
                                   "Administration"};
// Runs parallel to kMenuGroups and needs one value per name; the gap before 90 keeps
// Administration last if groups are added between.
const int kMenuSort[] = {10, 20, 30, 40, 90};

// `user` is matched to an account by its name alone, so it has to be spelled as in demoAccounts().
struct Rights {
    const char* user;
    std::vector<int> modules;
    std::vector<int> teams;
    bool allTeams;  // every team of the site, whatever `teams` says
};

}  // namespace

void writeSiteTables(Context& c) {
    // One shared change time, 09:00 ninety days before the site's today. It depends on the options
    // and not on the clock, so a repeated run for the same day writes the same value.
    const Timestamp changed = at(addDays(c.options.today, -90), 9 * 3600);
    TableRows luts(c.sink, "SITEBASE", "LUTS");
    for (const auto& v : kSystemValues)
        luts.start()
            .set("GROUPTYPE", 124)
            .set("LOOKUP", v.lookup)
            .set("SORTORDER", v.sortOrder)
            .set("RESPONSE", v.value)
            .set("MODIFIED", changed)
            .emit();
    for (const auto& g : kGroups)
        for (std::size_t i = 0; i < g.responses.size(); ++i)
            luts.start()
                .set("GROUPTYPE", g.type)
                .set("LOOKUP", static_cast<int>(i + 1))
                .set("SORTORDER", static_cast<int>(i + 1))
                .set("RESPONSE", g.responses[i])
                .set("MODIFIED", changed)
                .emit();
    c.tally(luts);

    TableRows mgroup(c.sink, "SITEBASE", "MGROUP");
    for (int g = 0; g < 5; ++g)
        mgroup.start()
            .set("MGROUP", g + 1)
            .set("NAME", kMenuGroups[g])
            .set("SORT", kMenuSort[g])
            .emit();
    c.tally(mgroup);

    TableRows module(c.sink, "SITEBASE", "MODULE");
    TableRows moduleGroup(c.sink, "SITEBASE", "MODULEGROUP");
    for (const auto& m : kModules) {
        module.start()
            .set("MODULE", m.number)
            .set("NAME", m.name)
            .set("SORT", m.sort)
            .set("CLIENTMODULE", m.clientModule)
            .set("ICON", m.icon)
            .emit();
        for (int g : m.groups) moduleGroup.start().set("MGROUP", g).set("MODULE", m.number).emit();
    }
    c.tally(module);
    c.tally(moduleGroup);

    // Team rights (module -5) and module rights per account.
    const int teams = static_cast<int>(c.teams.size());
    // For benchmark sites, where the number of teams varies: 40 teams give 1 to 20, and a single
    // team still gives 1 because of the lower limit.
    std::vector<int> half;
    for (int t = 1; t <= std::max(1, teams / 2); ++t) half.push_back(t);
    // The numbers refer to the ten demo teams. PLANNER gets the harvest and crop-work teams and
    // the planting crew (7), SCOUT gets team 6, and CLERK gets all but the night cleaners (10).
    const std::vector<Rights> rights = {
        {"GROWER",
         {101, 102, 103, 104, 105, 201, 202, 301, 302, 401, 402, 501, 510, 511, 512},
         {},
         true},
        {"PLANNER",
         {101, 102, 103, 104, 105, 401, 402, 510},
         c.benchmark() ? half : std::vector<int>{1, 2, 3, 4, 5, 7},
         false},
        {"SCOUT", {102, 301, 302, 402}, {6}, false},
        {"CLERK", {103, 401}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
    };
    TableRows access(c.sink, "SITEBASE", "ACCESS");
    TableRows moduleAccess(c.sink, "SITEBASE", "MODULEACCESS");
    for (const auto& r : rights) {
        const std::string mail = std::string(r.user) + "@demo.kavix.example";
        for (int m : r.modules) {
            // The row is left open here because two modules add a second address before it is
            // emitted; for the others EMAIL2 stays at its default.
            access.start().set("USERNAME", r.user).set("MODULE", m).set("EMAIL1", mail);
            if (m == 301 || m == 103) access.set("EMAIL2", "office@demo.kavix.example");
            access.emit();
        }
        std::vector<int> granted = r.allTeams ? c.teams : r.teams;
        // Teams are numbered from 1 without gaps, so their count is also the highest number. The
        // test drops rights to teams a small benchmark site lacks: with 50 workers there are 2
        // teams, so SCOUT gets no team row and CLERK gets 1 and 2.
        for (int t : granted)
            if (t <= teams)
                moduleAccess.start()
                    .set("USERNAME", r.user)
                    .set("MODULE", -5)
                    .set("SUBMODULE", t)
                    .emit();
        // Rights below the module level: who may correct punches (101) and delete notes (105).
        for (int m : {101, 105})
            if (r.allTeams)
                moduleAccess.start()
                    .set("USERNAME", r.user)
                    .set("MODULE", m)
                    .set("SUBMODULE", 1)
                    .emit();
    }
    c.tally(access);
    c.tally(moduleAccess);

    // A little history in the access log.
    TableRows log(c.sink, "SITEBASE", "MODLOG");
    const char* users[] = {"GROWER", "PLANNER", "SCOUT"};
    const int modules[] = {101, 102, 301, 401, 402};
    // Runs from fourteen days ago to yesterday, oldest first, with three entries a day, which
    // makes 42 rows. Today is left out, so no entry can lie later than the moment of loading.
    for (int d = 14; d >= 1; --d) {
        const Date day = addDays(c.options.today, -d);
        for (int i = 0; i < 3; ++i) {
            log.start()
                .set("USERNAME", users[c.rng.below(3)])
                .set("ACCESSED", at(day, 7 * 3600 + c.rng.below(9 * 3600)))
                .set("MODULE", modules[c.rng.below(5)])
                .set("ACTION", "Opened")
                .set("VERSION", "1.4.2.7")
                .set("PROCESSTIME", c.rng.between(40, 900))
                .emit();
        }
    }
    c.tally(log);
}

}  // namespace kavix::admin::demo
