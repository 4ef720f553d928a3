// The embedded texts are the statement files, byte for byte.
#include "catalogue/statement_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/errors.h"

namespace kavix::catalogue {
namespace {

std::string readFile(const std::filesystem::path& p) {
    // Binary mode keeps line ends as they are on disk, without which the comparison would not be
    // byte for byte.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StatementTexts, EmbeddedTextsEqualTheFiles) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(KAVIX_CATALOGUE_SQL_DIR)) {
        if (e.path().extension() != ".sql") continue;
        files.insert(e.path().stem().string());
        EXPECT_EQ(statementText(e.path().stem().string()), readFile(e.path())) << e.path();
    }
    // The fixed count fails when the folder is wrong or empty and the loop compared nothing. It
    // has to change when a statement file is added or removed. The next check finds embedded texts
    // that have no file.
    EXPECT_EQ(files.size(), 31u);
    EXPECT_EQ(statementTexts().size(), files.size());
}

TEST(StatementTexts, KeepsLayoutAndTerminator) {
    // The 22 characters are 7 for the first line with its line break and 15 for the indented
    // second line.
    EXPECT_EQ(statementText("SQLDS_0000_System").substr(0, 22), "select\n  SORTORDER Key");
    EXPECT_TRUE(statementText("SQLDS_0008_ActivityChart").ends_with("punches desc\n;"));
    EXPECT_EQ(statementText("SQLDS_0002_Log"), statementText("SQLDS_0002s_Log"));
}

TEST(StatementTexts, UnknownNameIsAnError) {
    EXPECT_THROW(statementText("SQLDS_9999_Nothing"), EDatabaseError);
}

}  // namespace
}  // namespace kavix::catalogue
