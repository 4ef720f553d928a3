#pragma once
// What one session's statements hold of rows read for the client (a packet read left part-way, a
// data-request method's prepared rows, the rows of an answer being built), counted against the
// session's limit; the rows of an answer being built count against the server's too, so that
// neither one session nor many reading at once can fill the server's memory with rows (rows left
// waiting between requests do not: an idle session never holds up another's reads). One per
// catalogue; used by one session thread at a time.
#include <atomic>
#include <cstddef>

#include "common/value.h"

namespace kavix::catalogue {

// The settings that set the limits, as the errors name them.
inline constexpr const char* kHeldRowsSetting = "MaxPendingReadBytes";
inline constexpr const char* kServerHeldRowsSetting = "MaxServerPendingReadBytes";

// The bytes of rows of the answers that all sessions of a server are building at once.
// Thread-safe.
class ReadBudget {
  public:
    explicit ReadBudget(std::size_t limit) : limit_(limit) {}
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    // Counts `bytes` more; false (and nothing counted) when that would pass the limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

class HeldRows {
  public:
    // `server` (may be null) must outlive this.
    explicit HeldRows(std::size_t limit, ReadBudget* server = nullptr)
        : limit_(limit), server_(server) {}
    ~HeldRows() {
        give(answers_, true);
        give(held_);
    }
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_; }
    // Counts `bytes` more; throws the EDatabaseError naming the limit that it would pass (and
    // counts nothing). `answer`: rows of an answer being built, which the server counts too.
    void take(std::size_t bytes, bool answer = false);
    void give(std::size_t bytes, bool answer = false);

  private:
    std::size_t limit_;
    ReadBudget* server_;
    std::size_t held_ = 0;
    std::size_t answers_ = 0;  // of held_, counted by the server too
};

// The memory a row takes in the server, estimated a little high (the row, each value, and what
// a text or large value keeps outside it).
std::size_t heldBytes(const Row& row);

}  // namespace kavix::catalogue
