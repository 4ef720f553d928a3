/*
 * Generates the WORKDATA rows day by day, from the oldest day to today. For each worker writeWork
 * decides whether there is work that day, when it starts, how long it lasts and how it splits into
 * activities; WorkWriter turns the result into punch and worked-time rows that share the columns
 * set by begin(). Workers, phases, activities and weeks must already be in the Context. Worked
 * seconds and days add up in the Worker records along the way, so writeEmployees is called last.
 */
#include <algorithm>
#include <string>

#include "apps/admin/demo/context.h"

namespace kavix::admin::demo {
namespace {

// The value is `unscaled` divided by ten to the power of `scale`: dec(145000, 9, 4) is 14.5000.
// The cost in worked() fits that rate: 3600 seconds give 1450 at scale 2, or 14.50.
Decimal dec(long unscaled, int precision, int scale) {
    return Decimal{static_cast<Int128>(unscaled), precision, scale};
}

// Must keep the same order as kColumnNames, since the enum value is the index into it. kCount
// stays last because it gives the number of columns.
enum class Col {
    kEmployee,
    kStarting,
    kStartdate,
    kEnding,
    kEnddate,
    kFiscalyear,
    kWeekno,
    kDurationTime,
    kDurationSecs,
    kUnits,
    kSkill,
    kActivity,
    kGreenhouse,
    kSupervisor,
    kVariety,
    kPhase,
    kSection,
    kBay,
    kPath,
    kPlants0,
    kMintime,
    kMaxtime,
    kShift,
    kCost,
    kTeam,
    kTimetype,
    kSku,
    kStation,
    kModified,
    kModifier,
    kActivityrate,
    kCount
};
constexpr int kColumnCount = static_cast<int>(Col::kCount);
const char* const kColumnNames[] = {
    "EMPLOYEE",    "STARTING",      "STARTDATE",     "ENDING",  "ENDDATE",  "FISCALYEAR",
    "WEEKNO",      "DURATION_TIME", "DURATION_SECS", "UNITS",   "SKILL",    "ACTIVITY",
    "GREENHOUSE",  "SUPERVISOR",    "VARIETY",       "PHASE",   "SECTION",  "BAY",
    "PATH",        "PLANTS_0",      "MINTIME",       "MAXTIME", "SHIFT",    "COST",
    "TEAM",        "TIMETYPE",      "SKU",           "STATION", "MODIFIED", "MODIFIER",
    "ACTIVITYRATE"};

// Work rows are by far the most numerous, so their columns are found once.
class WorkWriter {
  public:
    // Resolves names to positions once, and an unknown column throws here before any work row is
    // written. zero_ has one entry per table column, not just for those named in Col.
    explicit WorkWriter(Context& c) : c_(c), rows_(c.sink, "LBR2", "WORKDATA") {
        for (std::size_t i = 0; i < rows_.table().columns.size(); ++i)
            zero_.push_back(zeroOf(rows_.table().columns[i]));
        for (int i = 0; i < kColumnCount; ++i) index_[i] = rows_.index(kColumnNames[i]);
    }

    // `path` is the full number including the phase, such as 203 in phase 2. begin() also derives
    // section and bay from it: 203 gives section 203 % 4 + 1 = 4 and bay 203 % 10 + 1 = 4.
    struct Place {
        int phase;
        int path;
    };

    // A punch is a moment, so start and end are equal and the duration stays zero. `second` must
    // lie within `day`, as nothing here carries over midnight.
    void punch(const Worker& w, const Date& day, int second, int activity, Place p, int timeType) {
        begin(w, day, second, activity, p, timeType);
        set(Col::kEnding, at(day, second));
        set(Col::kEnddate, day);
        set(Col::kModified, at(day, second));
        set(Col::kModifier, "CLOCK" + std::to_string(w.station));
        rows_.emit();
    }

    // Work may run past midnight: 79200 + 14400 = 93600 seconds is one day and 7200, so it ends at
    // 02:00 on the next date. The start must still lie within `day`. The worker is not const
    // because the time is added to its total.
    void worked(Worker& w, const Date& day, int second, int seconds, int activity, Place p,
                const std::string& modifier) {
        begin(w, day, second, activity, p, 1);
        const int end = second + seconds;
        set(Col::kEnding, at(addDays(day, end / 86400), end % 86400));
        set(Col::kEnddate, addDays(day, end / 86400));
        set(Col::kDurationTime, timeOfDay(seconds % 86400));
        set(Col::kDurationSecs, seconds);
        if (activity == 101)
            set(Col::kUnits, dec(seconds / 36 * 55, 11, 3));  // about 55 kg an hour
        if (activity == 103 || activity == 106) set(Col::kPlants0, seconds / 12);
        set(Col::kActivityrate, dec(145000, 9, 4));
        set(Col::kCost, dec(static_cast<long>(seconds) * 1450 / 3600, 11, 2));
        set(Col::kMintime, 0);
        set(Col::kMaxtime, seconds);
        set(Col::kModified, at(addDays(day, 1), 1 * 3600));
        set(Col::kModifier, modifier);
        rows_.emit();
        w.workedSeconds += seconds;
    }

    void finish() { c_.tally(rows_); }

  private:
    // Numeric columns start at zero, decimals with the precision and scale of their column; other
    // types keep a default Value and are skipped when begin() fills the row.
    static Value zeroOf(const db::ColumnDef& col) {
        switch (col.type) {
            case SqlType::Integer:
            case SqlType::Smallint:
                return Value(std::int32_t{0});
            case SqlType::Decimal:
                return Value(dec(0, col.size, col.scale));
            default:
                return Value();
        }
    }

    void set(Col column, Value v) { rows_.setAt(index_[static_cast<int>(column)], std::move(v)); }

    // The columns every work row carries, as the add-punch statement writes them.
    void begin(const Worker& w, const Date& day, int second, int activity, Place p, int timeType) {
        rows_.start();
        // Has to come before the set() calls below, which it would otherwise overwrite with zeros.
        for (std::size_t i = 0; i < zero_.size(); ++i)
            if (!zero_[i].isNull()) rows_.setAt(static_cast<int>(i), zero_[i]);
        // Null for a day outside the calendar; the year and week then keep the initial values they
        // were given above.
        const Week* week = c_.weekOf(day);
        set(Col::kEmployee, w.number);
        set(Col::kStarting, at(day, second));
        set(Col::kStartdate, day);
        if (week) {
            set(Col::kFiscalyear, week->fiscalYear);
            set(Col::kWeekno, week->weekNo);
        }
        set(Col::kDurationTime, Time{0, 0, 0});
        set(Col::kSkill, 1);
        set(Col::kActivity, activity);
        set(Col::kGreenhouse, c_.phaseGreenhouse[p.phase]);
        set(Col::kSupervisor, (w.team - 1) % 5 + 1);
        set(Col::kVariety, c_.phaseVariety[p.phase]);
        set(Col::kPhase, p.phase);
        set(Col::kSection, p.path % 4 + 1);
        set(Col::kBay, p.path % 10 + 1);
        set(Col::kPath, p.path);
        set(Col::kShift, w.shift);
        set(Col::kTeam, w.team);
        set(Col::kTimetype, timeType);
        set(Col::kSku, "");
        set(Col::kStation, w.station);
    }

    Context& c_;
    TableRows rows_;
    Row zero_;
    int index_[kColumnCount] = {};
};

constexpr int kQuarter = 900;

}  // namespace

// Punches (time type 0) and worked time (time type 1) for the days before today and today.
// A past working day: a punch at the start of each activity, a break, a finishing punch at
// the end, and one worked-time row per activity. Today the day shifts are under way: most
// workers have punched in, some early workers have already finished, the late shift has not
// started yet.
void writeWork(Context& c) {
    WorkWriter out(c);
    const Date today = c.options.today;
    // The loop below includes both ends, so this means 61 days of rows, or 365 for a benchmark.
    const int days = c.benchmark() ? 364 : 60;
    Random& rng = c.rng;

    // Three times out of four the worker stays in the home phase. The path is built as in the
    // PATHS table, so it exists there for the weeks of the calendar.
    auto place = [&](const Worker& w) {
        const int phase = rng.chance(75) ? w.homePhase : rng.pick(c.phases);
        return WorkWriter::Place{phase, phase * 100 + rng.between(1, 8)};
    };

    for (int d = days; d >= 0; --d) {
        if (c.progress) c.progress("work", days - d, days + 1);
        const Date day = addDays(today, -d);
        const int wd = weekday(day);
        for (auto& w : c.workers) {
            // Zero-based worker index, with numbers starting at 1001. The indexes 20 to 22 used
            // below are workers 1021 to 1023, who get fixed cases today.
            const int k = w.number - 1001;
            if (w.status != 1 && d < 30) continue;  // left a month ago
            const bool weekend = w.shift == 4;
            if (wd == 7 && !weekend) continue;
            // Sundays belong to shift 4 alone; the other shifts come in on about one Saturday in
            // four.
            if (wd == 6 && !weekend && !rng.chance(25)) continue;
            const bool special = !c.benchmark() && d == 0 && k >= 20 && k <= 22;
            // The draw is made before `special` is looked at, so the fixed cases use up a random
            // number like everyone else. They escape this absence only; the status, weekday and
            // late-shift tests still apply to them.
            if (rng.chance(5) && !special) continue;  // sick or on leave
            if (d == 0 && w.shift == 2) continue;     // the late shift has not begun

            // Starts vary in steps of five minutes up to ten minutes either way, so a day shift
            // begins between 06:50 and 07:10. Shift 0 is treated as 1, which shiftStart needs.
            int start = shiftStart(std::max(1, w.shift)) + rng.between(-2, 2) * 300;
            int length = wd == 6 ? 5 * 3600 : 8 * 3600;
            bool office = false;  // hours entered by the office, no punches
            if (d == 0 && !c.benchmark()) {
                if (k == 20) office = true, length = 4 * 3600;
                // 27060 seconds is 7:31, one minute over thirty quarters; worker 1023 below gets
                // exactly thirty, 27000.
                if (k == 21) length = 27060;  // not a whole number of quarter hours
                if (k == 22) length = 27000;
            }
            const bool past = d > 0;
            const bool finishedEarly = d == 0 && (w.shift == 3 && rng.chance(40));
            // Decides whether the day has worked-time rows and a finishing punch. Without it, just
            // the punches made so far are written.
            const bool done = past || finishedEarly || (d == 0 && k >= 20 && k <= 22);
            // An early start at 05:30 plus five and a half hours and the half-hour break ends at
            // about 11:30, where today's cut-off lies.
            if (finishedEarly) length = 5 * 3600 + 1800;

            // Activities of the day in quarter hours; the first is the worker's default.
            const int segments = c.benchmark() ? 1 : rng.between(2, 4);
            int left = length;
            int now = start;
            // The break follows the first activity; -1 matches no segment, so a day with a single
            // activity has none.
            int onBreakAfter = segments > 1 ? 0 : -1;
            const int cutOff = 11 * 3600 + 1800;  // how far today has come
            for (int s = 0; s < segments; ++s) {
                // The last segment takes what is left, so the parts add up to `length`. Earlier
                // ones last one to three hours but leave a quarter for each one still to come:
                // four hours in four parts with a first draw of three hours gives 10800, 1800, 900
                // and 900 seconds.
                int len = s == segments - 1 ? left
                                            : std::min(left - kQuarter * (segments - 1 - s),
                                                       rng.between(4, 12) * kQuarter);
                left -= len;
                // Added after `left` was reduced, so this minute comes on top of the planned
                // length and moves the finishing punch too.
                if (s == segments - 1 && past && rng.chance(4)) len += 60;
                const int activity = s == 0 ? w.defaultActivity : rng.pick(w.skills);
                const auto p = place(w);
                // For a day still under way, nothing that would start at or after 11:30 is
                // written.
                if (!done && now >= cutOff) break;
                if (!office) out.punch(w, day, now, activity, p, 0);
                if (past && rng.chance(1)) out.punch(w, day, now + 60, activity, p, -1);  // voided
                // Starts at the same second, activity and place as the punch above, so the two
                // rows belong together.
                if (done) out.worked(w, day, now, len, activity, p, office ? "PLANNER" : "PAYROLL");
                now += len;
                if (s == onBreakAfter && (done || now < cutOff)) {
                    if (!office) out.punch(w, day, now, c.breakActivity, p, 0);
                    // The pause moves the following activities on by half an hour but adds no
                    // worked time, also for office hours that have no break punch.
                    now += 1800;
                }
            }
            if (done && !office) {
                const int finish =
                    rng.chance(5) ? c.finishActivities.back() : c.finishActivities.front();
                out.punch(w, day, now, finish,
                          WorkWriter::Place{w.homePhase, w.homePhase * 100 + 1}, 0);
            }
            // Counted once per day, outside the segment loop, however many activities the day had.
            if (done) ++w.workedDays;
        }
    }
    // The tally has to follow the last row, because it adds the count reached at that moment.
    out.finish();
    writeEmployees(c);
}

}  // namespace kavix::admin::demo
