// The catalogue's data agrees with its statement texts and its naming rules.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_entry.h"
#include "catalogue/statement_texts.h"

namespace kavix::catalogue {
namespace {

// :NAME markers outside string literals, in the order they stand.
std::vector<std::string> markers(std::string_view sql) {
    // Names keep their case and a repeated marker is listed again, because the parameter test
    // compares this list with an entry's parameters one for one.
    std::vector<std::string> out;
    bool quoted = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        // A doubled quote inside a literal flips the flag twice, so in 'a'':B' the colon still
        // counts as quoted.
        if (c == '\'') quoted = !quoted;
        if (quoted || c != ':') continue;
        std::size_t j = i + 1;
        while (j < sql.size() &&
               (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_'))
            ++j;
        // A colon with no name after it gives nothing: in a::b the first colon is passed over and
        // the second yields b.
        if (j > i + 1) out.emplace_back(sql.substr(i + 1, j - i - 1));
        // The loop's own ++i then lands on the character right after the name, so in :A:B the
        // second colon is still seen.
        i = j - 1;
    }
    return out;
}

std::string firstWord(std::string_view sql) {
    // The word comes back in lower case and ends at the first non-letter; a text that starts with
    // a parenthesis or a comment gives an empty word.
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string w;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
    return w;
}

TEST(CatalogueEntries, ThirtyOneUniqueEntriesEachWithItsText) {
    const auto& all = catalogueEntries();
    ASSERT_EQ(all.size(), 31u);
    std::set<std::string> statements, providers;
    for (const auto& e : all) {
        statements.insert(e.statement);
        providers.insert(e.provider);
        EXPECT_NO_THROW(statementText(e.statement)) << e.statement;
        // Comparing addresses requires the lookup to return the table's own element; e has to stay
        // a reference, or its address would be that of a local copy.
        EXPECT_EQ(findEntryByProvider(e.provider), &e);
        EXPECT_EQ(findEntryByStatement(e.statement), &e);
    }
    EXPECT_EQ(statements.size(), 31u);
    EXPECT_EQ(providers.size(), 31u);
    EXPECT_EQ(findEntryByProvider("DSP_9999_None"), nullptr);
}

TEST(CatalogueEntries, ParametersFollowTheMarkersOfTheText) {
    for (const auto& e : catalogueEntries()) {
        std::vector<std::string> names;
        for (const auto& p : e.params) names.push_back(p.name);
        EXPECT_EQ(names, markers(statementText(e.statement))) << e.statement;
    }
}

TEST(CatalogueEntries, KindFollowsTheStatementVerb) {
    for (const auto& e : catalogueEntries()) {
        std::string verb = firstWord(statementText(e.statement));
        // Comparing the two booleans checks both directions: a Query must start with select, and a
        // text that starts with select must be a Query.
        EXPECT_EQ(e.kind == StatementKind::Query, verb == "select") << e.statement;
        if (e.kind == StatementKind::Execute) {
            EXPECT_FALSE(e.readOnly) << e.provider;
        }
    }
}

TEST(CatalogueEntries, NamesCarryNumberAndShortName) {
    for (const auto& e : catalogueEntries()) {
        char num[8];
        std::snprintf(num, sizeof num, "%04d", e.number);
        // Numbers up to 10, 12 and 13 carry the long prefixes; 11 and those from 14 up carry the
        // short ones.
        const bool longPrefix = e.number <= 10 || e.number == 12 || e.number == 13;
        if (longPrefix && e.number != 11) {
            // With position 0, rfind can match only at the start, which makes this a prefix test;
            // more may follow the number, as in DSP_0002s_Log.
            EXPECT_EQ(e.statement.rfind(std::string("SQLDS_") + num, 0), 0u) << e.statement;
            EXPECT_EQ(e.provider.rfind(std::string("DSP_") + num, 0), 0u) << e.provider;
            // Cutting off SQLDS and DSP must leave the same tail, such as _0004_AttendanceTeam.
            EXPECT_EQ(e.statement.substr(5), e.provider.substr(3));
        } else {
            const char letter = e.number == 14 ? 'Q' : 'S';
            EXPECT_EQ(e.provider.rfind(std::string("D") + num + "_", 0), 0u) << e.provider;
            if (e.number != 16) {
                // For D0014_ActivityList the cut leaves _ActivityList, so the expected statement
                // is Q0014_ActivityList.
                EXPECT_EQ(e.statement, letter + std::string(num) + e.provider.substr(5));
            }
        }
    }
    // The two names of entry 16 differ beyond their prefixes, so the loop leaves that pair out and
    // it is spelled here.
    EXPECT_EQ(findEntryByProvider("D0016_NewIPMID")->statement, "S0016_NewIPID");
}

TEST(CatalogueEntries, OnlySystemAndServiceLogUseTheServiceConnection) {
    std::set<std::string> service;
    for (const auto& e : catalogueEntries()) {
        if (e.connection == ConnectionRole::Service) service.insert(e.provider);
        EXPECT_EQ(e.quoteIdentifiers, e.provider != "DSP_0000_System");
        EXPECT_EQ(e.scanParameters, e.provider != "DSP_0000_System");
    }
    EXPECT_EQ(service, (std::set<std::string>{"DSP_0000_System", "DSP_0002s_Log"}));
}

TEST(CatalogueEntries, ReadOnlyProviders) {
    std::set<std::string> readOnly;
    for (const auto& e : catalogueEntries())
        if (e.readOnly) readOnly.insert(e.provider);
    // The whole set is compared, so a provider that gains or loses its read-only mark fails here
    // until the list is changed too.
    EXPECT_EQ(readOnly,
              (std::set<std::string>{
                  "DSP_0000_System", "DSP_0001_Workers", "DSP_0001_Workers_Present",
                  "DSP_0001_Workers_Absent", "DSP_0001_Workers_Check", "DSP_0004_AttendanceTeam",
                  "DSP_0006_ActiveTeamList", "DSP_0009_RawPunches", "DSP_0010_WorkerInfo",
                  "DSP_0012_IPM_LOOKUPS", "D0014_ActivityList", "D0021_Labour_Lookups",
                  "D0022_WorkHistory", "D0023_WorkerNotes"}));
}

TEST(CatalogueEntries, DeclaredFieldsAndDefaults) {
    EXPECT_EQ(findEntryByProvider("DSP_0010_WorkerInfo")->fields.size(), 0u);
    EXPECT_EQ(findEntryByProvider("DSP_0004_AttendanceTeam")->fields.front().name, "EMPLOYEE");
    EXPECT_EQ(findEntryByProvider("DSP_0013_IPM_ADD")->params.size(), 55u);
    EXPECT_EQ(findEntryByProvider("D0015_AddPunch")->params.size(), 17u);
    // A string field of size 0 takes the default size, and the last member set to true makes the
    // column refuse nulls.
    ColumnDesc d = fieldDesc({"X", FieldType::String, 0, 0, true});
    EXPECT_EQ(d.size, kDefaultStringFieldSize);
    EXPECT_FALSE(d.nullable);
    EXPECT_EQ(fieldDesc({"G", FieldType::FixedString, 8}).type, SqlType::Char);
    ColumnDesc h = fieldDesc({"H", FieldType::Decimal, 31, 19});
    EXPECT_EQ(h.size, 31);
    EXPECT_EQ(h.scale, 19);
    for (auto t : {ParamType::Date, ParamType::DateTime, ParamType::Integer, ParamType::String,
                   ParamType::WideString, ParamType::Untyped}) {
        ParamType back{};
        // The parse result is asserted because `back` starts at the zero value, which could equal
        // the expected type without any parsing.
        ASSERT_TRUE(parseParamType(paramTypeName(t), back));
        EXPECT_EQ(back, t);
    }
}

}  // namespace
}  // namespace kavix::catalogue
