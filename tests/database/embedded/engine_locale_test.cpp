// The embedded engine under the locales a console user may have: doubles bound as parameters,
// decimal arithmetic, DB2's number and date formats and upper-cased names give the results of
// the C locale.
#include <gtest/gtest.h>

#include "tests/database/embedded/embedded_fixture.h"
#include "tests/support/scoped_locale.h"

namespace kavix::db::testing {
namespace {

class EngineLocale : public EmbeddedFixture {
  protected:
    // Every result as text, one line a statement.
    std::vector<std::string> results() {
        std::vector<std::string> out;
        const auto add = [&out](const std::vector<std::string>& lines) {
            for (const auto& l : lines) out.push_back(l);
        };
        exec("delete from lbr2.employee");
        exec(
            "insert into lbr2.employee (employee, firstname, lastname, total_hours) values (1, "
            "'i', 'b', :H)",
            {Value(2.5)});
        exec(
            "insert into lbr2.employee (employee, firstname, lastname, total_hours) values (2, "
            "'I', 'b', :H)",
            {Value(Decimal::parse("1234.56"))});
        add(
            texts("select employee, total_hours, total_hours / 3, total_hours * 1.5 from "
                  "lbr2.employee order by employee"));
        add(
            texts("select varchar_format(total_hours, '90.00'), upper(firstname), "
                  "lower(firstname) from lbr2.employee order by employee"));
        add(texts("select count(*) from lbr2.employee where total_hours > :D", {Value(2.25)}));
        add(texts("select employee from lbr2.employee where firstname = 'i' order by 1"));
        add(
            texts("select distinct lastname from lbr2.employee where firstname like 'i%' and "
                  "employee in (1, 2)"));
        return out;
    }
};

TEST_F(EngineLocale, ResultsAreThoseOfTheCLocale) {
    const std::vector<std::string> underC = results();
    ASSERT_FALSE(underC.empty());
    EXPECT_EQ(underC[0], "1|2.50|0.833333333333333333333333|3.750");
    for (const char* name : kavix::testing::kTestLocales) {
        SCOPED_TRACE(name);
        kavix::testing::ScopedCLocale locale(name);
        ASSERT_TRUE(locale.active());
        EXPECT_EQ(results(), underC);
    }
}

}  // namespace
}  // namespace kavix::db::testing
