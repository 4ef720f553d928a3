// The demo site gives every query of the catalogue rows to show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "apps/admin/demo/row_sink.h"
#include "apps/admin/demo/site.h"
#include "catalogue/statement_texts.h"
#include "database/embedded/embedded_database.h"

namespace kavix::admin {
namespace {

namespace fs = std::filesystem;

const Date kToday{2026, 3, 2};  // a Monday

// The demo site is generated once and shared by the whole suite, so a test that wrote to the
// database would change what the later tests see.
class DemoCatalogueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("kavix-demo-catalogue-" + std::to_string(::getpid())));
        // Clears a directory left behind by an earlier process with the same id, so the database
        // is created in an empty one.
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        db::embedded::createDatabase(*dir_, "DEMO");
        // release() hands ownership to the static raw pointer, which TearDownTestSuite deletes.
        // The clock passed in stands on kToday, the same day the rows are generated for.
        connection_ = db::embedded::openDatabase(*dir_, "DEMO", clock_).release();
        // The generator's inserts all run in this one transaction, and the commit comes only after
        // the last row.
        connection_->beginTransaction();
        ConnectionSink sink(*connection_);
        generateDemoSite(DemoOptions{kToday}, sink);
        connection_->commit();
    }
    static void TearDownTestSuite() {
        // The connection goes first because its database files lie in the directory removed next.
        delete connection_;
        fs::remove_all(*dir_);
        delete dir_;
    }

    // Runs a catalogue statement with the value for each of its markers from `params`.
    static std::vector<Row> query(std::string_view name, const std::map<std::string, Value>& params,
                                  std::vector<ColumnDesc>* columns = nullptr) {
        auto stmt = connection_->prepare(std::string(catalogue::statementText(name)));
        std::vector<Value> values;
        // Values are passed by position, in the order of parameterNames(). A name without an entry
        // fails the test but still adds a default Value, so the values after it keep their places.
        // Entries of `params` that the statement doesn't name are ignored.
        for (const auto& p : stmt->parameterNames()) {
            auto it = params.find(p);
            if (it == params.end()) ADD_FAILURE() << name << " needs " << p;
            values.push_back(it == params.end() ? Value() : it->second);
        }
        auto cursor = stmt->open(values);
        if (columns) *columns = cursor->columns();
        std::vector<Row> rows;
        for (Row r; cursor->next(r);) rows.push_back(r);
        return rows;
    }

    // The match is exact, including case. An unknown name records a failure and returns 0, so the
    // caller carries on with the first column.
    static int column(const std::vector<ColumnDesc>& cols, const std::string& name) {
        for (std::size_t i = 0; i < cols.size(); ++i)
            if (cols[i].name == name) return static_cast<int>(i);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }

    static inline fs::path* dir_ = nullptr;
    static inline db::Connection* connection_ = nullptr;
    static inline FixedClock clock_{Timestamp{kToday, {10, 15, 0}, 0}};
};

// One set of values serves all the statements. It is shared and const, so a test that needs
// another user copies it and changes the copy.
const std::map<std::string, Value>& params() {
    static const std::map<std::string, Value> p = [] {
        std::map<std::string, Value> m;
        for (const char* n : {"STARTDATE1", "STARTDATE2", "STARTDATE3", "STARTDATE4", "RUNDATE1",
                              "RUNDATE2", "RUNDATE3"})
            m[n] = Value(kToday);
        for (const char* n : {"USERNAME", "USERNAME1"}) m[n] = Value("GROWER");
        for (const char* n : {"EMPLOYEE", "EMPLOYEE1", "EMPLOYEE2"})
            m[n] = Value(std::int32_t{1001});
        m["TEAM"] = Value(std::int32_t{1});
        m["DISPTYPE"] = Value(std::int32_t{1});
        m["USERID1"] = Value(std::int32_t{100000});
        m["USERID2"] = Value(std::int32_t{100000});
        m["USERID3"] = Value(std::int32_t{199999});
        return m;
    }();
    return p;
}

TEST_F(DemoCatalogueTest, EveryQueryHasRows) {
    int queries = 0;
    for (const auto& st : catalogue::statementTexts()) {
        auto stmt = connection_->prepare(std::string(st.text));
        // A statement that yields no result columns has no rows to look for and isn't counted.
        if (stmt->columns().empty()) continue;  // inserts, updates, deletes
        ++queries;
        EXPECT_FALSE(query(st.name, params()).empty()) << st.name;
    }
    // The exact count shows that the loop didn't pass by skipping queries. Adding a query to the
    // catalogue means raising this number.
    EXPECT_EQ(queries, 22);
}

TEST_F(DemoCatalogueTest, TheDayHasPresentFinishedAndCheckedWorkers) {
    std::vector<ColumnDesc> cols;
    auto totals = query("SQLDS_0007_MainMenuStats2", params(), &cols);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_GT(totals[0][column(cols, "PRESENTCOUNT")].toInt32(), 50);
    EXPECT_GT(totals[0][column(cols, "FINISHCOUNT")].toInt32(), 0);

    // Collects the distinct EMPLOYEE values of a statement. The query finishes before the loop
    // body starts, so `c` is filled by the time column() reads it.
    auto employees = [&](std::string_view statement) {
        std::vector<ColumnDesc> c;
        std::set<int> out;
        for (const auto& r : query(statement, params(), &c))
            out.insert(r[column(c, "EMPLOYEE")].toInt32());
        return out;
    };
    const auto check = employees("SQLDS_0001_Workers_Check");
    // DemoSiteTest finds 27060 seconds of work today for 1022 and 27000 for 1023; the query must
    // list the first and leave out the second.
    EXPECT_TRUE(check.count(1022));
    EXPECT_FALSE(check.count(1023));
    // 1021 has work today but no punch, as DemoSiteTest checks.
    EXPECT_TRUE(employees("SQLDS_0001_Workers_Absent").count(1021));
    const auto all = employees("SQLDS_0001_Workers");
    for (int absent : {1046, 1103, 1148, 1150, 1038}) EXPECT_FALSE(all.count(absent)) << absent;

    auto scout = params();
    scout["USERNAME1"] = Value("SCOUT");
    std::vector<ColumnDesc> c;
    for (const auto& r : query("SQLDS_0001_Workers", scout, &c))
        EXPECT_EQ(r[column(c, "TEAMNAME")].toText(), "Scouting and Spraying");
}

TEST_F(DemoCatalogueTest, LookupsMenusAndIdentifiers) {
    std::vector<ColumnDesc> cols;
    std::set<int> groups;
    for (const auto& r : query("S0021_Labour_Lookups", params(), &cols))
        groups.insert(r[0].toInt32());
    // Comparing whole sets makes an extra group fail as well as a missing one.
    EXPECT_EQ(groups, (std::set<int>{2, 15, 1001, 1002, 1007}));

    auto id = query("S0016_NewIPID", params(), &cols);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0][0].toInt64(), 100032);

    auto menu = query("SQLDS_0003_GetMenu", params(), &cols);
    EXPECT_EQ(menu.size(), 13u);  // twelve modules, one of them in two groups
    // DemoSiteTest checks that the site does hold modules numbered 1000 to 1005, so their absence
    // here comes from the query and not from the data.
    for (const auto& r : menu) {
        const int cm = r[column(cols, "CLIENTMODULE")].toInt32();
        EXPECT_FALSE(cm >= 1000 && cm <= 1005);
    }
    auto clerk = params();
    clerk["USERNAME"] = Value("CLERK");
    EXPECT_TRUE(query("SQLDS_0003_GetMenu", clerk).empty());
}

}  // namespace
}  // namespace kavix::admin
