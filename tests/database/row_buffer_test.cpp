// Rows read ahead: delivered in order, then the error met on the way; their bytes counted in the
// budget from push to pop, and given back whichever way the buffer ends.
#include "database/row_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/database/database_checks.h"

namespace kavix::db::testing {
namespace {

const Row kShort{std::int32_t{1}, "a"};
const Row kLong{std::int32_t{2}, std::string(200, 'x'), Blob(100, 7)};

TEST(RowBuffer, RowsThenTheErrorOnce) {
    CountingBudget budget(100000);
    RowBuffer buffer(&budget);
    EXPECT_TRUE(buffer.empty());
    buffer.push(Row(kShort));
    buffer.push(Row(kLong));
    buffer.fail(std::make_exception_ptr(std::runtime_error("disk I/O error")));
    EXPECT_EQ(budget.used, rowBytes(kShort) + rowBytes(kLong));
    EXPECT_EQ(buffer.bytes(), budget.used);
    Row row;
    ASSERT_TRUE(buffer.pop(row));
    EXPECT_EQ(row, kShort);
    EXPECT_EQ(budget.used, rowBytes(kLong));
    ASSERT_TRUE(buffer.pop(row));
    EXPECT_EQ(row, kLong);
    EXPECT_EQ(budget.used, 0u);
    EXPECT_FALSE(buffer.empty());  // the error still waits
    EXPECT_THROW(buffer.pop(row), std::runtime_error);
    EXPECT_TRUE(buffer.empty());
    EXPECT_FALSE(buffer.pop(row));
}

// Over the budget nothing is kept and nothing counted; each way a buffer ends gives back all.
TEST(RowBuffer, TheBudgetHoldsWhatWaitsAndNoMore) {
    CountingBudget budget(rowBytes(kShort) + rowBytes(kLong) - 1);
    {
        RowBuffer buffer(&budget);
        buffer.push(Row(kShort));
        EXPECT_THROW(buffer.push(Row(kLong)), EDatabaseError);
        EXPECT_EQ(budget.used, rowBytes(kShort));
        EXPECT_EQ(buffer.bytes(), rowBytes(kShort));
    }
    EXPECT_EQ(budget.used, 0u);  // destroyed

    RowBuffer first(&budget);
    first.push(Row(kShort));
    first.fail(std::make_exception_ptr(std::runtime_error("late")));
    RowBuffer second(std::move(first));  // counted once, by the new owner
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(first.bytes(), 0u);
    EXPECT_EQ(budget.used, rowBytes(kShort));
    RowBuffer third;
    third = std::move(second);
    EXPECT_EQ(budget.used, rowBytes(kShort));
    EXPECT_TRUE(third.failed());
    third.clear();
    EXPECT_TRUE(third.empty());
    EXPECT_EQ(budget.used, 0u);

    // Without a budget the bytes are still known.
    RowBuffer uncounted;
    uncounted.push(Row(kLong));
    EXPECT_EQ(uncounted.bytes(), rowBytes(kLong));
}

// The estimate: the row and each value, and the bytes of texts and large values outside them.
TEST(RowBuffer, RowBytesCountTextsAndLargeValues) {
    const std::size_t bare = rowBytes(Row{std::int32_t{2}, std::string(), Blob()});
    EXPECT_EQ(rowBytes(kLong), bare + 300);
    EXPECT_EQ(rowBytes(Row{}), sizeof(Row));
}

}  // namespace
}  // namespace kavix::db::testing
