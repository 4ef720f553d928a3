#pragma once
// Rows read ahead of their reader: the rows, the error met on the way (thrown when the reader
// reaches it, not at whatever made the rows be read), and their bytes counted against a budget.
// Every level that reads rows ahead (an engine's cursor, the pooled cursor, a catalogue
// statement) keeps them in one of these. Used by one thread at a time; the budget must outlive it.
#include <cstddef>
#include <exception>
#include <vector>

#include "common/value.h"

namespace kavix::db {

// Where the bytes of rows read ahead are counted, so that an engine holds what its caller allows.
class RowBudget {
  public:
    virtual ~RowBudget() = default;
    // Counts `bytes` more; throws (and counts nothing) when that would pass the limit.
    virtual void take(std::size_t bytes) = 0;
    virtual void give(std::size_t bytes) noexcept = 0;
};

// The memory a row takes in the server, estimated a little high (the row, each value, and what
// a text or large value keeps outside it).
std::size_t rowBytes(const Row& row);

class RowBuffer {
  public:
    explicit RowBuffer(RowBudget* budget = nullptr) : budget_(budget) {}
    ~RowBuffer() { clear(); }
    // The rows move with their count: the budget then counts them once, for the new owner.
    RowBuffer(RowBuffer&& other) noexcept;
    RowBuffer& operator=(RowBuffer&& other) noexcept;
    RowBuffer(const RowBuffer&) = delete;
    RowBuffer& operator=(const RowBuffer&) = delete;

    // Only while empty: rows already counted stay with the budget that counted them.
    void countIn(RowBudget* budget);
    // Neither a row nor an error waits.
    bool empty() const { return next_ == rows_.size() && !error_; }
    bool failed() const { return error_ != nullptr; }
    std::size_t bytes() const { return bytes_; }

    // Keeps `row` at the end; throws the budget's error when it does not fit (nothing kept).
    void push(Row&& row);
    // The reading stopped at `error`: the reader gets it after the rows before it.
    void fail(std::exception_ptr error) { error_ = std::move(error); }
    // Moves the next row into `row`; false at the end; rethrows the error, once, where it stood.
    bool pop(Row& row);
    // Drops the rows and the error, and gives their bytes back.
    void clear() noexcept;

  private:
    bool sound() const;

    RowBudget* budget_;
    // A vector read from `next_` rather than a deque: an empty deque already takes memory, and
    // a session has dozens of statements that never read a row ahead.
    std::vector<Row> rows_;
    std::size_t next_ = 0;
    std::size_t bytes_ = 0;  // of the rows from next_ on, counted in budget_
    std::exception_ptr error_;
};

}  // namespace kavix::db
