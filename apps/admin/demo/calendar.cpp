#include "apps/admin/demo/context.h"
#include "common/time_text.h"

namespace kavix::admin::demo {
namespace {

// Monday of the week that holds 4 January: the first day of the fiscal year.
Date fiscalYearStart(int year) {
    Date jan4{year, 1, 4};
    return addDays(jan4, 1 - weekday(jan4));
}

}  // namespace

// Fiscal weeks run Monday to Sunday and are numbered as ISO weeks, from last year to next
// year, so every day of that span lies in exactly one "WKS" period. Months ("MTH") are there
// too, so that statements must pick their category.
void writeCalendar(Context& c) {
    const int year = c.options.today.year;
    TableRows period(c.sink, "SITEBASE", "PERIOD");
    for (int y = year - 1; y <= year + 1; ++y) {
        Date start = fiscalYearStart(y);
        const Date next = fiscalYearStart(y + 1);
        for (int week = 1; start < next; ++week, start = addDays(start, 7)) {
            Week w{y, week, start, addDays(start, 6)};
            c.weeks.push_back(w);
            period.start()
                .set("FISCALYEAR", y)
                .set("WEEKNO", week)
                .set("STARTDATE", w.start)
                .set("ENDDATE", w.end)
                .set("CATEGORY", "WKS")
                .emit();
        }
        for (int month = 1; month <= 12; ++month) {
            period.start()
                .set("FISCALYEAR", y)
                .set("WEEKNO", month)
                .set("STARTDATE", Date{y, month, 1})
                .set("ENDDATE", Date{y, month, daysInMonth(y, month)})
                .set("CATEGORY", "MTH")
                .emit();
        }
    }
    c.tally(period);
}

}  // namespace kavix::admin::demo
