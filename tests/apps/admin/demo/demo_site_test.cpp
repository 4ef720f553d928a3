/*
 * Generates the demo site in memory and checks its rows against the schema and against what the
 * catalogue statements need. generateDemoSite passes each row to a CheckingSink, which checks it
 * on arrival and stores it under its "schema.table" name. The DemoSiteTest fixture does this once,
 * and its tests read the stored rows through rows() and col(). The repeatability test and the
 * worker count test fill sinks of their own. The day is fixed, which lets the tests expect exact
 * dates and totals.
 */
#include "apps/admin/demo/site.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>

#include "common/settings.h"
#include "common/time_text.h"

namespace kavix::admin {
namespace {

// Keeps every row, checks it against its column definitions and keys as it arrives.
class CheckingSink final : public RowSink {
  public:
    void insert(const db::TableDef& table, const Row& values) override {
        const std::string name = table.schema + "." + table.name;
        // A row of the wrong width leaves insert() here, before it is stored and before the loops
        // below index it by column. A failure inside checkValue ends only that check, and the row
        // is still stored.
        ASSERT_EQ(values.size(), table.columns.size()) << name;
        for (std::size_t i = 0; i < values.size(); ++i)
            checkValue(name, table.columns[i], values[i]);
        // The key joins the text of the key columns, each followed by "|". Values 1 and 23 give
        // "1|23|" while 12 and 3 give "12|3|"; without the separator both would read "123". Tables
        // without a primary key skip this check.
        if (!table.primaryKey.empty()) {
            std::string key;
            for (const auto& k : table.primaryKey)
                for (std::size_t i = 0; i < table.columns.size(); ++i)
                    if (table.columns[i].name == k) key += values[i].toText() + "|";
            EXPECT_TRUE(keys_[name].insert(key).second) << name << " duplicate key " << key;
        }
        rows[name].push_back(values);
    }

    std::map<std::string, std::vector<Row>> rows;

    // Splits the name at its first dot, so "LBR2.WORKDATA" looks up table WORKDATA in schema LBR2.
    // The position in the table definition is also the position in a stored row, because insert()
    // takes values in column order.
    int column(const std::string& table, const std::string& col) const {
        auto dot = table.find('.');
        const auto* t = db::findTable(table.substr(0, dot), table.substr(dot + 1));
        for (std::size_t i = 0; i < t->columns.size(); ++i)
            if (t->columns[i].name == col) return static_cast<int>(i);
        ADD_FAILURE() << table << "." << col;
        return 0;
    }

  private:
    static void checkValue(const std::string& table, const db::ColumnDef& col, const Value& v) {
        const std::string where = table + "." + col.name;
        // Null is accepted only where the column allows it, and it ends the check because there is
        // no value type to compare.
        if (v.isNull()) {
            EXPECT_FALSE(col.notNull) << where << " is null";
            return;
        }
        switch (col.type) {
            // Both integer column types are carried as Int32 values.
            case SqlType::Integer:
            case SqlType::Smallint:
                EXPECT_EQ(v.type(), ValueType::Int32) << where;
                break;
            case SqlType::Decimal:
                // The type is asserted first because get<Decimal>() on the next line relies on it.
                // The scale must match exactly: a value of scale 1 fails in a column of scale 2,
                // even if the number would fit.
                ASSERT_EQ(v.type(), ValueType::Decimal) << where;
                EXPECT_EQ(v.get<Decimal>().scale, col.scale) << where;
                break;
            case SqlType::Char:
            case SqlType::Varchar:
                ASSERT_EQ(v.type(), ValueType::String) << where;
                // The length is counted in bytes, so a character that takes two bytes uses two
                // places of the column. Shorter text passes for Char as well, with no padding
                // expected.
                EXPECT_LE(v.get<std::string>().size(), static_cast<std::size_t>(col.size)) << where;
                break;
            case SqlType::Date:
                EXPECT_EQ(v.type(), ValueType::Date) << where;
                break;
            case SqlType::Time:
                EXPECT_EQ(v.type(), ValueType::Time) << where;
                break;
            case SqlType::Timestamp:
                EXPECT_EQ(v.type(), ValueType::Timestamp) << where;
                break;
            case SqlType::Blob:
                EXPECT_EQ(v.type(), ValueType::Blob) << where;
                break;
            // A column type new to the schema fails here until it gets a case of its own.
            default:
                ADD_FAILURE() << where << " has an unexpected type";
        }
    }
    // Keys seen so far, kept per table, so the same key may occur in two different tables.
    std::map<std::string, std::set<std::string>> keys_;
};

const Date kToday{2026, 3, 2};  // a Monday

class DemoSiteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sink_ = new CheckingSink;
        counts_ = generateDemoSite(DemoOptions{kToday}, *sink_);
    }
    static void TearDownTestSuite() {
        delete sink_;
        sink_ = nullptr;
    }
    // Looking up a table that received no rows yields an empty list, not an error, so tests that
    // depend on rows must check for them.
    static const std::vector<Row>& rows(const std::string& t) { return sink_->rows[t]; }
    static int col(const std::string& t, const std::string& c) { return sink_->column(t, c); }

    static CheckingSink* sink_;
    static std::map<std::string, long> counts_;
};
CheckingSink* DemoSiteTest::sink_ = nullptr;
std::map<std::string, long> DemoSiteTest::counts_;

TEST_F(DemoSiteTest, EveryTableHasRowsAndCountsMatch) {
    for (const auto& t : db::kavixSchema()) {
        const std::string name = t.schema + "." + t.name;
        EXPECT_GT(rows(name).size(), 0u) << name;
        // The generator's own count must equal the rows that were stored, so a row turned away by
        // insert() shows up here too.
        EXPECT_EQ(counts_[name], static_cast<long>(rows(name).size())) << name;
    }
    EXPECT_EQ(rows("LBR2.EMPLOYEE").size(), 150u);
}

// A second run must give the same rows in the same order, not just the same set of them.
TEST_F(DemoSiteTest, SameDaySameSite) {
    CheckingSink again;
    generateDemoSite(DemoOptions{kToday}, again);
    for (const auto& [table, list] : sink_->rows) {
        ASSERT_EQ(again.rows[table].size(), list.size()) << table;
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(again.rows[table][i], list[i]) << table << " row " << i;
    }
}

TEST_F(DemoSiteTest, EveryDayLiesInExactlyOneWeek) {
    const int start = col("SITEBASE.PERIOD", "STARTDATE"), end = col("SITEBASE.PERIOD", "ENDDATE"),
              cat = col("SITEBASE.PERIOD", "CATEGORY");
    // Walks every day from 1 January 2025 to 31 December 2027, the calendar years before, of and
    // after kToday.
    for (long day = daysFromCivil({kToday.year - 1, 1, 1});
         day <= daysFromCivil({kToday.year + 1, 12, 31}); ++day) {
        const Date d = civilFromDays(day);
        int weeks = 0;
        // Both ends of a week belong to it, so a week must start the day after the previous one
        // ends. A gap gives a count of 0 and a shared day gives 2. Periods of other categories are
        // passed over.
        for (const auto& r : rows("SITEBASE.PERIOD"))
            if (r[cat].toText() == "WKS" && r[start].toDate() <= d && d <= r[end].toDate()) ++weeks;
        ASSERT_EQ(weeks, 1) << day;
    }
}

TEST_F(DemoSiteTest, WorkOfTheLastSixtyDaysAndToday) {
    const int date = col("LBR2.WORKDATA", "STARTDATE"), type = col("LBR2.WORKDATA", "TIMETYPE"),
              secs = col("LBR2.WORKDATA", "DURATION_SECS"), emp = col("LBR2.WORKDATA", "EMPLOYEE");
    std::set<int> punchedToday, workedToday;
    std::map<int, long> secondsToday;
    Date first = kToday;
    for (const auto& r : rows("LBR2.WORKDATA")) {
        const Date d = r[date].toDate();
        EXPECT_LE(d, kToday);
        first = std::min(first, d);
        if (d != kToday) continue;
        // Today's rows are split by TIMETYPE: 0 counts as a punch and 1 as work. An employee can
        // have several work rows, so their seconds are summed.
        if (r[type].toInt32() == 0) punchedToday.insert(r[emp].toInt32());
        if (r[type].toInt32() == 1) {
            workedToday.insert(r[emp].toInt32());
            secondsToday[r[emp].toInt32()] += r[secs].toInt32();
        }
    }
    // The earliest row must lie exactly 60 days back, which from 2 March 2026 is 1 January 2026.
    EXPECT_EQ(daysFromCivil(kToday) - daysFromCivil(first), 60);
    // Some of the 150 employees have punched in today, but not all of them.
    EXPECT_GT(punchedToday.size(), 60u);
    EXPECT_LT(punchedToday.size(), 150u);
    // 27060 seconds are 7 hours 31 minutes and 27000 are 7 hours 30 minutes. The catalogue test
    // relies on this one minute between the two workers.
    EXPECT_EQ(secondsToday[1022], 27060);
    EXPECT_EQ(secondsToday[1023], 27000);
    EXPECT_TRUE(workedToday.count(1021) && !punchedToday.count(1021));  // hours without a punch
}

TEST_F(DemoSiteTest, VarietyTheStatementsNeed) {
    // True as soon as one row of the table satisfies the predicate for the given column; an empty
    // table gives false.
    auto any = [&](const std::string& t, const std::string& c, auto pred) {
        const int i = col(t, c);
        for (const auto& r : rows(t))
            if (pred(r[i])) return true;
        return false;
    };
    EXPECT_TRUE(
        any("LBR2.ACTIVITY", "ACTIVITYTYPE", [](const Value& v) { return v.toInt32() == 2; }));
    EXPECT_TRUE(any("LBR2.ACTIVITY", "STATUS", [](const Value& v) { return v.toInt32() != 1; }));
    EXPECT_TRUE(any("LBR2.EMPLOYEE", "STATUS", [](const Value& v) { return v.toInt32() != 1; }));
    EXPECT_TRUE(any("SITEBASE.LUTS", "LOOKUP", [](const Value& v) { return v.toInt32() < 0; }));
    EXPECT_TRUE(any("SITEBASE.MODULE", "CLIENTMODULE",
                    [](const Value& v) { return v.toInt32() >= 1000 && v.toInt32() <= 1005; }));
    EXPECT_TRUE(
        any("SITEBASE.MODULEACCESS", "MODULE", [](const Value& v) { return v.toInt32() == -5; }));
    // The null test comes first so that toDate() is reached only for a real date. At least one
    // note must be dated before 2 March 2025, more than a year back.
    EXPECT_TRUE(any("LBR2.EMPLOYEENOTE", "NOTEDATE", [](const Value& v) {
        return !v.isNull() && v.toDate() < Date{kToday.year - 1, kToday.month, kToday.day};
    }));
    for (int group : {2, 15, 124, 182, 183, 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202,
                      203, 204, 207})
        EXPECT_TRUE(any("SITEBASE.LUTS", "GROUPTYPE", [&](const Value& v) {
            return v.toInt32() == group;
        })) << group;
    std::set<std::string> accounts;
    const int acc = col("LBR2.EMPLOYEE", "SITEBASE_ACCOUNT");
    for (const auto& r : rows("LBR2.EMPLOYEE"))
        if (!r[acc].isNull()) accounts.insert(r[acc].toText());
    // Exactly these three accounts are linked to employees; employees without an account are null
    // here and were skipped.
    EXPECT_EQ(accounts, (std::set<std::string>{"GROWER", "PLANNER", "SCOUT"}));
    // Account names must already be in the form normaliseName gives, so normalising them changes
    // nothing.
    for (const auto& a : demoAccounts()) EXPECT_EQ(a.user, normaliseName(a.user));
}

TEST_F(DemoSiteTest, PhotosAreRealPngPictures) {
    const int data = col("SITEBASE.LOGOS", "LOGO_DATA");
    ASSERT_FALSE(rows("SITEBASE.LOGOS").empty());
    for (const auto& r : rows("SITEBASE.LOGOS")) {
        const Blob& png = r[data].get<Blob>();
        // Keeps the fixed offsets used below, up to byte 32, inside the picture.
        ASSERT_GT(png.size(), 60u);
        const Blob signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
        // After the 8 signature bytes come 4 bytes of chunk length, so the chunk type sits at
        // bytes 12 to 15. The checksum covers those 4 bytes and the 13 header bytes after them, 17
        // in all, and is stored at bytes 29 to 32.
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        // The header chunk's checksum holds.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + 12, 17);
        // The stored checksum has its highest byte first. Widening to uLong before the shift keeps
        // a top byte of 0x80 or more from overflowing an int.
        const uLong stored =
            (uLong{png[29]} << 24) | (uLong{png[30]} << 16) | (uLong{png[31]} << 8) | png[32];
        EXPECT_EQ(crc, stored);
    }
}

TEST(DemoSiteBenchmark, ScalesWithTheWorkerCount) {
    CheckingSink sink;
    // Starts at -1 so that a run that never reports the "work" stage can't pass for one that did.
    long lastDone = -1;
    auto counts = generateDemoSite(DemoOptions{kToday, 60}, sink,
                                   [&](std::string_view stage, long done, long total) {
                                       if (stage == "work" && total > 1) lastDone = done;
                                   });
    EXPECT_EQ(counts["LBR2.EMPLOYEE"], 60);
    EXPECT_EQ(lastDone, 364);
    // The bound is 60 workers times 250 times 3, so more than 45000 rows are expected.
    EXPECT_GT(counts["LBR2.WORKDATA"], 60L * 250 * 3);
}

}  // namespace
}  // namespace kavix::admin
