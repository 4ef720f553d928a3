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
#include "database/row_buffer.h"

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
    void give(std::size_t bytes);

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// The rows read ahead for the session's statements (take, give) are its budget in the engine too.
class HeldRows final : public db::RowBudget {
  public:
    // `server` (may be null) must outlive this.
    explicit HeldRows(std::size_t limit, ReadBudget* server = nullptr)
        : limit_(limit), server_(server) {}
    ~HeldRows() override;
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_; }
    // Counts `bytes` more; throws the EDatabaseError naming the limit that it would pass (and
    // counts nothing).
    void take(std::size_t bytes) override;
    // Gives back what take() counted: never more (asserted in debug builds).
    void give(std::size_t bytes) noexcept override;
    // The same for rows of an answer being built, which the server counts too.
    void takeAnswer(std::size_t bytes);
    void giveAnswer(std::size_t bytes) noexcept;

  private:
    bool sound() const { return answers_ <= held_ && held_ <= limit_; }

    std::size_t limit_;
    ReadBudget* server_;
    std::size_t held_ = 0;
    std::size_t answers_ = 0;  // of held_, counted by the server too
};

// The bytes that take() and give() count for a row.
inline std::size_t heldBytes(const Row& row) {
    return db::rowBytes(row);
}

}  // namespace kavix::catalogue
