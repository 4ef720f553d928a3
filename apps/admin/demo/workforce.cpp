/*
 * Invents the staff of a demo or benchmark site and writes it as table rows: dated team and shift
 * assignments, skills, list exclusions, notes and pictures. writeWorkforce fills c.workers first
 * and then refines those entries step by step, so later tables depend on the team that earlier
 * steps settled. writeEmployees writes its rows from the same vector and has to run after it.
 * Random choices come from the shared c.rng, so adding or moving a draw changes what follows.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "apps/admin/demo/context.h"
#include "apps/admin/demo/png.h"
#include "common/time_text.h"

namespace kavix::admin::demo {
namespace {

// writeWorkforce draws an index below 40 for first and last names alike, so both tables must keep
// at least 40 entries.
const char* const kFirstNames[] = {
    "Maria",  "Jan",   "Ana",   "Pieter", "Sofia", "Luis",  "Emma",   "Tomasz", "Olga",   "Ahmed",
    "Fatima", "Kees",  "Ines",  "Marek",  "Nadia", "Jorge", "Linh",   "Pavel",  "Grace",  "Daniel",
    "Elena",  "Samir", "Joana", "Bram",   "Chen",  "Rosa",  "Victor", "Ivana",  "Ruben",  "Yasmin",
    "Oskar",  "Lucia", "Tariq", "Mila",   "Hugo",  "Zofia", "Andrei", "Noor",   "Carlos", "Hanna"};
const char* const kLastNames[] = {
    "Jansen",   "Kowalski", "Garcia",   "de Boer", "Novak",    "Santos",    "van Dijk",
    "Popescu",  "Nguyen",   "Haddad",   "Visser",  "Ferreira", "Horvat",    "Bakker",
    "Mendes",   "Petrov",   "Smit",     "Lopez",   "Ionescu",  "Meijer",    "Silva",
    "Kaminski", "Mulder",   "Rossi",    "Dekker",  "Moreno",   "Vermeulen", "Hoang",
    "Kovacs",   "de Graaf", "Ortega",   "Brouwer", "Nowak",    "Romero",    "van Leeuwen",
    "Wojcik",   "Castillo", "Hendriks", "Marin",   "Dijkstra"};

const char* const kNotes[] = {
    "Asked for Friday afternoon off for a family visit.",
    "Completed forklift safety training.",
    "Late twice this week; talked about the bus times.",
    "Very good harvest speed, over target all week.",
    "Reported a broken trolley in the phase 2 paths.",
    "Prefers the early shift from next month.",
    "Doctor's note received for two sick days.",
    "Helped train the new pickers in Harvest Team B.",
    "Needs new safety shoes, size 43.",
    "Moved to another team at own request.",
    "Clipping quality checked: good.",
    "Holiday planned for the first two weeks of August.",
};

// The main activities of a team, by team number (demo teams 1 to 10).
std::vector<int> teamActivities(int team) {
    // Team numbers repeat in tens: team 14 gives 13 % 10 + 1 = 4 and gets the activities of team
    // 4. The order within a list matters, because its first activity becomes the worker's default.
    switch ((team - 1) % 10 + 1) {
        case 1:
        case 2:
        case 3:
            return {101, 102, 112};
        case 4:
        case 5:
            return {102, 103, 104, 105, 106};
        case 6:
            return {109, 108, 113};
        case 7:
            return {107, 116, 110};
        case 8:
            return {114, 113, 110};
        case 9:
            return {111, 112};
        default:
            return {110};
    }
}

std::string workerName(const Worker& w) {
    return w.first + " " + w.last;
}

}  // namespace

void writeWorkforce(Context& c) {
    const Date today = c.options.today;
    const Date hired = addDays(today, -420);
    // The demo size is fixed, since special workers below are picked by position (147, 149) or by
    // number (1140) and have to exist.
    const int count = c.benchmark() ? c.options.workers : 150;
    const int teamCount = static_cast<int>(c.teams.size());
    const int staffedTeams = c.benchmark() ? teamCount : 9;  // team 10 of the demo has nobody

    TableRows team(c.sink, "LBR2", "EMPLOYEETEAM");
    TableRows shift(c.sink, "LBR2", "EMPLOYEESHIFT");
    TableRows skill(c.sink, "LBR2", "SKILL");

    c.workers.reserve(count);
    for (int i = 0; i < count; ++i) {
        Worker w;
        w.number = 1001 + i;
        w.first = kFirstNames[c.rng.below(40)];
        w.last = kLastNames[c.rng.below(40)];
        w.team = i % staffedTeams + 1;
        // The first match wins: i = 35 is in team 9 and gets shift 2 although 7 divides it, and i
        // = 77 gets 3 although 11 divides it too.
        w.shift = w.team == 9 ? 2 : (i % 7 == 0 ? 3 : (i % 11 == 0 ? 4 : 1));
        if (i >= 3 && i % 37 == 0) w.status = 2;  // left the company
        c.workers.push_back(w);
    }
    if (!c.benchmark()) {
        // Workers who carry a database account.
        c.workers[0].account = "GROWER";
        c.workers[0].team = 8;
        c.workers[1].account = "PLANNER";
        c.workers[1].team = 4;
        c.workers[2].account = "SCOUT";
        c.workers[2].team = 6;
    }

    // Dated team and shift assignments: everybody from the hiring date, then changes.
    for (auto& w : c.workers) {
        const int k = w.number - 1001;
        const int firstTeam = w.team;
        team.start().set("EMPLOYEE", w.number).set("TEAM", firstTeam).set("STARTDATE", hired);
        // Only the row is left out: w.team keeps its value, so this worker (1148) still gets
        // skills and a station from team 4.
        if (!(!c.benchmark() && k == 147)) team.emit();  // one worker never had a team
        if (!(!c.benchmark() && k == 149))               // and one never had a shift
            shift.start()
                .set("EMPLOYEE", w.number)
                .set("SHIFT", w.shift)
                .set("STARTDATE", hired)
                .emit();
        // The account holders keep their fixed teams, and a move for worker 147 would fill the gap
        // made above.
        if (k < 3 || k >= 147) continue;
        // Writes a dated team row, but changes w.team only when the date has been reached, so that
        // w.team stays today's team for the skills and station below.
        auto move = [&](int newTeam, long days) {
            team.start()
                .set("EMPLOYEE", w.number)
                .set("TEAM", newTeam)
                .set("STARTDATE", addDays(today, days))
                .emit();
            if (days <= 0) w.team = newTeam;
        };
        const int other = w.team % staffedTeams + 1;
        if (k == 12 || k == 13) {
            move(other, 0);  // starts in the new team today
        } else if (k == 14 || k == 15) {
            move(other, 7);  // will move next week
        } else if (k == 16 || k == 17) {
            move(other, -20);  // two teams from the same day
            team.start()
                .set("EMPLOYEE", w.number)
                .set("TEAM", firstTeam)
                .set("STARTDATE", addDays(today, -20))
                .emit();
            // move has set w.team to the other team; of the two that start on the same day, the
            // first one is kept as current.
            w.team = firstTeam;
        } else if (k == 18) {
            move(other, -100);  // and back again
            move(firstTeam, -30);
        } else if (k % 10 == 5) {
            move(other, -c.rng.between(3, 50));  // moved in the last weeks
        }
        // Independent of the team moves, so k = 17 gets both: its shift 2, from team 9, turns into
        // 1. Shift 1 turns into 3.
        if (k % 13 == 4) {
            w.shift = w.shift == 1 ? 3 : 1;
            shift.start()
                .set("EMPLOYEE", w.number)
                .set("SHIFT", w.shift)
                .set("STARTDATE", addDays(today, -c.rng.between(5, 60)))
                .emit();
        }
    }
    c.tally(team);
    c.tally(shift);

    // Skills: the team's activities, a few others, the finishing ones and the break.
    for (auto& w : c.workers) {
        std::vector<int> s = teamActivities(w.team);
        const int extra = c.rng.between(1, 3);
        for (int e = 0; e < extra; ++e) s.push_back(c.rng.pick(c.workActivities));
        if (w.number % 5 == 0) s.push_back(c.rng.pick(c.inactiveActivities));
        s.insert(s.end(), c.finishActivities.begin(), c.finishActivities.end());
        s.push_back(c.breakActivity);
        // std::unique drops only equal neighbours, hence the sort; a random pick may repeat one of
        // the team's own activities.
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        // Cleared after the draws above, so the random sequence for the following workers does not
        // depend on it.
        if (!c.benchmark() && w.number == 1140) s.clear();  // a newcomer without skills yet
        for (int a : s) skill.start().set("EMPLOYEE", w.number).set("ACTIVITY", a).emit();
        // The worker keeps just the team's main activities, not the extras written above. No team
        // has an empty list, so front() has a value even for worker 1140.
        w.skills = teamActivities(w.team);
        w.defaultActivity = w.skills.front();
        w.station = c.stations[(w.team - 1) % c.stations.size()];
        w.homePhase = c.stationPhase[w.station];
    }
    c.tally(skill);

    // Workers left out of the worker lists (site lookup group 204).
    TableRows luts(c.sink, "SITEBASE", "LUTS");
    int order = 0;
    for (const auto& w : c.workers)
        if (w.number % 57 == 20 && w.status == 1)
            luts.start()
                .set("GROUPTYPE", 204)
                .set("LOOKUP", w.number)
                .set("SORTORDER", ++order)
                .set("RESPONSE", workerName(w))
                .set("MODIFIED", at(addDays(today, -45), 10 * 3600))
                .emit();
    c.tally(luts);

    // Notes: some older than a year, one exactly a year old, one without a date.
    TableRows note(c.sink, "LBR2", "EMPLOYEENOTE");
    const int noteCount = c.benchmark() ? 200 : 60;
    const char* const authors[] = {"GROWER", "PLANNER"};
    for (int n = 0; n < noteCount; ++n) {
        const Worker& w = c.workers[(n * 7) % c.workers.size()];
        Date noteDate = addDays(today, -c.rng.below(420));
        if (n == 0) {
            // The day is limited to the length of last year's month: from 29 February 2024 the
            // note gets 28 February 2023.
            noteDate = {today.year - 1, today.month,
                        std::min(today.day, daysInMonth(today.year - 1, today.month))};
        }
        note.start()
            .set("EMPLOYEE", w.number)
            .set("COMMENT", kNotes[c.rng.below(12)])
            .set("MODIFIED", at(noteDate, 8 * 3600 + c.rng.below(9 * 3600)))
            .set("MODIFIER", authors[n % 2]);
        // The second note gets no NOTEDATE, though its MODIFIED still holds the drawn date.
        if (n != 1) note.set("NOTEDATE", noteDate);
        note.emit();
    }
    c.tally(note);

    // Photos: two workers out of three have one; picture 1 is the site logo.
    TableRows logos(c.sink, "SITEBASE", "LOGOS");
    const Timestamp taken = at(addDays(today, -200), 11 * 3600);
    logos.start()
        .set("LOGO_NUM", 1)
        .set("LOGO_DATA", siteLogo())
        .set("MODIFIED", taken)
        .set("MODIFIER", "GROWER")
        .emit();
    // Pictures are filed under the worker's number, which starts at 1001 and so cannot meet the
    // logo's 1. The portrait depends on the site seed and that number, not on c.rng.
    for (const auto& w : c.workers)
        if (w.number % 3 != 0)
            logos.start()
                .set("LOGO_NUM", w.number)
                .set("LOGO_DATA",
                     workerPortrait(c.options.seed ^ static_cast<std::uint64_t>(w.number)))
                .set("MODIFIED", taken)
                .set("MODIFIER", "GROWER")
                .emit();
    c.tally(logos);
}

// writeWorkforce sets the default activity, station and home phase used here. It does not set
// workedSeconds and workedDays, which are written as they stand in the worker at this point.
void writeEmployees(Context& c) {
    TableRows employee(c.sink, "LBR2", "EMPLOYEE");
    for (const auto& w : c.workers) {
        // Seconds divided by 36 are hundredths of an hour, rounded down: 27000 seconds give 750,
        // written as 7.50. The location is the phase times 100 plus 1 to 8: worker 1001 in phase 2
        // gets 200 + 1 + 1 = 202.
        employee.start()
            .set("EMPLOYEE", w.number)
            .set("FIRSTNAME", w.first)
            .set("LASTNAME", w.last)
            .set("STATUS", w.status)
            .set("DEFAULTACTIVITY", w.defaultActivity)
            .set("DEFAULTSTATION", w.station)
            .set("DEFAULTLOCN", w.homePhase * 100 + w.number % 8 + 1)
            .set("TOTAL_HOURS", Decimal{static_cast<Int128>(w.workedSeconds / 36), 9, 2})
            .set("TOTAL_DAYS", w.workedDays);
        if (!w.account.empty()) employee.set("SITEBASE_ACCOUNT", w.account);
        employee.emit();
    }
    c.tally(employee);
}

}  // namespace kavix::admin::demo
