// Generated change statements: the right table, quoted names, every value bound.
#include <gtest/gtest.h>

#include "catalogue/catalogue_entry.h"
#include "catalogue/statement_texts.h"
#include "catalogue/update_sql.h"
#include "common/errors.h"

namespace kavix::catalogue {
namespace {

TEST(UpdateSql, TargetTableOfEveryEntry) {
    // The tables are spelled as in the statement text, so both cases of a schema name appear here;
    // folding is left to identifier. An empty string stands for a statement that has no target
    // table.
    const std::pair<const char*, const char*> expected[] = {
        {"SQLDS_0000_System", "SITEBASE.LUTS"},
        {"SQLDS_0001_Workers", ""},  // a nested table expression comes first
        {"SQLDS_0002_Log", "SITEBASE.MODLOG"},
        {"SQLDS_0003_GetMenu", "SITEBASE.MGROUP"},
        {"SQLDS_0004_AttendanceTeam", "lbr2.employee"},
        {"SQLDS_0005_MainMenuStats", "LBR2.WORKDATA"},
        {"SQLDS_0006_ActiveTeamList", ""},
        {"SQLDS_0007_MainMenuStats2", ""},
        {"SQLDS_0008_ActivityChart", "lbr2.workdata"},
        {"SQLDS_0009_RawPunches", "LBR2.WORKDATA"},
        {"SQLDS_0010_WorkerInfo", "LBR2.EMPLOYEE"},
        {"S0011_LabourToggle", "LBR2.WORKDATA"},
        {"SQLDS_0013_IPM_ADD", "LBR2.IPM"},
        {"Q0014_ActivityList", "lbr2.activity"},
        {"S0015_AddPunch", "lbr2.workdata"},
        {"S0016_NewIPID", "LBR2.IPM"},
        {"S0017_LastPunch", "lbr2.employee"},
        {"S0018_NewIPMPhotoID", "LBR2.IPM_PHOTOS"},
        {"S0019_IPMAddPhoto", "lbr2.IPM_PHOTOS"},
        {"S0020_IPMAddPhotoID", "lbr2.IPM_PHOTOS_ID"},
        {"S0021_Labour_Lookups", ""},
        {"S0022_WorkHistory", ""},
        {"S0023_WorkerNotes", "LBR2.EMPLOYEENOTE"},
        {"S0024_AddWorkerNote", "lbr2.EMPLOYEENOTE"},
        {"S0025_DelWorkerNote", "lbr2.employeenote"},
        {"S0026_WorkerPhotos", "SITEBASE.LOGOS"},
    };
    for (const auto& [statement, table] : expected) {
        // The result is optional, and value_or lets the loop compare "no table" with the empty
        // string of the list.
        auto got = targetTable(statementText(statement));
        EXPECT_EQ(got.value_or(""), table) << statement;
    }
}

TEST(UpdateSql, IdentifiersQuotedAndFolded) {
    // The name is split at the dot, and each part is folded to upper case and quoted by itself. A
    // quote inside a name is doubled, and a quote character of 0 leaves the name exactly as given.
    EXPECT_EQ(identifier("lbr2.employee", '"'), "\"LBR2\".\"EMPLOYEE\"");
    EXPECT_EQ(identifier("A\"B", '"'), "\"A\"\"B\"");
    EXPECT_EQ(identifier("lbr2.employee", 0), "lbr2.employee");
}

// One column each of number, large value, nullable time and text, so that a single row reaches the
// different treatments. The rows in the tests below follow this column order.
UpdateTarget logosTarget(char quote) {
    return {"SITEBASE.LOGOS",
            {{"LOGO_NUM", SqlType::Integer},
             {"LOGO_DATA", SqlType::Blob},
             {"MODIFIED", SqlType::Timestamp},
             {"MODIFIER", SqlType::Varchar, 8}},
            quote};
}

TEST(UpdateSql, DeleteFindsRowNullSafelyWithoutLargeValues) {
    // Four columns give only two parameters: the blob is left out of the condition, and the null
    // becomes "is null", since "= NULL" would match no row. The numbering skips both, so MODIFIER
    // is :P2.
    RowChange del{ChangeKind::Delete,
                  {Value(std::int32_t{7}), Value(Blob{1, 2}), Value(), Value("x'; drop")},
                  {}};
    GeneratedStatement g = generateChange(logosTarget('"'), del);
    EXPECT_EQ(g.sql,
              "delete from \"SITEBASE\".\"LOGOS\" where \"LOGO_NUM\" = :P1 and \"MODIFIED\" is "
              "null and \"MODIFIER\" = :P2");
    ASSERT_EQ(g.values.size(), 2u);
    // The quote in the text arrives unchanged as a bound value and does not become part of the
    // SQL.
    EXPECT_TRUE(g.values[1] == Value("x'; drop"));
}

TEST(UpdateSql, UpdateSetsChangedColumnsOnly) {
    Row old{Value(std::int32_t{7}), Value(Blob{1}), Value(), Value("ann")};
    Row now{Value(std::int32_t{7}), Value(Blob{9}), Value(), Value()};
    // LOGO_NUM and MODIFIED are equal in both rows and are not set. The changed blob takes :P1,
    // and the new null is written as NULL without a parameter. The condition is built from the old
    // row, so :P2 is 7 and :P3 is "ann".
    GeneratedStatement g = generateChange(logosTarget(0), {ChangeKind::Update, old, now});
    EXPECT_EQ(g.sql,
              "update SITEBASE.LOGOS set LOGO_DATA = :P1, MODIFIER = NULL where LOGO_NUM = :P2 "
              "and MODIFIED is null and MODIFIER = :P3");
    EXPECT_EQ(g.values.size(), 3u);
    // Two equal rows give an empty text, which a caller has to check for before it executes
    // anything.
    EXPECT_TRUE(generateChange(logosTarget(0), {ChangeKind::Update, old, old}).sql.empty());
}

TEST(UpdateSql, InsertNamesColumnsWithValues) {
    Row now{Value(std::int32_t{7}), Value(Blob{1}), Value(), Value("ann")};
    // The null MODIFIED is missing from the column list as well as from the values, so the
    // parameters stay numbered without a gap.
    GeneratedStatement g = generateChange(logosTarget('"'), {ChangeKind::Insert, {}, now});
    EXPECT_EQ(g.sql,
              "insert into \"SITEBASE\".\"LOGOS\" (\"LOGO_NUM\", \"LOGO_DATA\", \"MODIFIER\") "
              "values (:P1, :P2, :P3)");
    EXPECT_EQ(g.values.size(), 3u);
}

TEST(UpdateSql, WrongRowWidthIsAnError) {
    // One value for a target of four columns.
    EXPECT_THROW(generateChange(logosTarget('"'), {ChangeKind::Delete, {Value()}, {}}),
                 EDatabaseError);
}

}  // namespace
}  // namespace kavix::catalogue
