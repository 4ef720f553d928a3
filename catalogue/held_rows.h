#pragma once
// What one session's statements hold of rows read ahead of the client (a packet read left
// part-way, a data-request method's prepared rows), counted against one limit so that no
// session can fill the server's memory with rows it has not fetched yet. One per catalogue;
// used by one session thread at a time.
#include <cstddef>

#include "common/value.h"

namespace kavix::catalogue {

// The setting that sets the limit, as the error names it.
inline constexpr const char* kHeldRowsSetting = "MaxPendingReadBytes";

class HeldRows {
  public:
    explicit HeldRows(std::size_t limit) : limit_(limit) {}
    HeldRows(const HeldRows&) = delete;
    HeldRows& operator=(const HeldRows&) = delete;

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_; }
    // Counts `bytes` more; false (and nothing counted) when that would pass the limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { held_ -= bytes < held_ ? bytes : held_; }

  private:
    std::size_t limit_;
    std::size_t held_ = 0;
};

// The memory a row takes in the server, estimated a little high (the row, each value, and what
// a text or large value keeps outside it).
std::size_t heldBytes(const Row& row);

// EDatabaseError: the rows a session holds would pass the limit; names the setting.
[[noreturn]] void throwHeldRowsLimit(std::size_t limit);

}  // namespace kavix::catalogue
