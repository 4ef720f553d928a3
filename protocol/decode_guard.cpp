// The decode guard: msgpack-c's parser walks the message with a visitor that builds nothing and
// adds up what decoding it will cost.
#include "protocol/decode_guard.h"

#include <msgpack.hpp>

#include <string>

#include "common/value.h"
#include "protocol/msgpack_reader.h"

namespace kavix::protocol::wire {
namespace {

constexpr std::size_t kMaxDepth = MsgpackReader::kMaxDepth;
// The most memory one MessagePack element can take while a request is decoded: its decoded form
// (a Value at most, in a vector that may have grown to twice its size) and an allocation's
// overhead. Strings and binaries count their bytes twice more. Errs high on purpose.
constexpr std::size_t kElementCost = 128;
static_assert(2 * sizeof(Value) + 16 <= kElementCost);

// Adds up what decoding will cost (kElementCost per element, strings and binaries twice their
// length) and refuses a message above `budget`. It also bounds nesting and the element counts
// that headers promise: every promised element takes at least one byte of input, so the promises
// may never exceed the input size.
class GuardVisitor : public msgpack::null_visitor {
  public:
    GuardVisitor(std::size_t size, std::size_t budget) : size_(size), budget_(budget) {}
    bool start_array(std::uint32_t n) { return open(n); }
    bool end_array() { return close(); }
    bool start_map(std::uint32_t n) { return open(std::size_t{n} * 2); }
    bool end_map() { return close(); }
    bool visit_str(const char*, std::uint32_t n) { return bytes(n); }
    bool visit_bin(const char*, std::uint32_t n) { return bytes(n); }
    void parse_error(std::size_t, std::size_t) { malformed("not MessagePack"); }
    void insufficient_bytes(std::size_t, std::size_t) { malformed("truncated"); }

  private:
    bool open(std::size_t elements) {
        promised_ += elements;
        if (promised_ > size_)
            malformed("a container announces more elements than there are bytes");
        if (++depth_ > kMaxDepth) malformed("nested too deeply");
        return checkBudget();
    }
    bool bytes(std::size_t n) {
        bytes_ += n;
        return checkBudget();
    }
    // promised_ and bytes_ never exceed the message size, so nothing here can overflow.
    bool checkBudget() const {
        const std::size_t cost = promised_ * kElementCost + 2 * bytes_;
        if (cost > budget_) {
            malformed("decoding it would take more than " + std::to_string(budget_) +
                      " bytes of memory; send fewer values per message");
        }
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t size_;
    std::size_t budget_;
    std::size_t promised_ = 1;
    std::size_t bytes_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

void checkDecodeBudget(ByteView bytes, std::size_t budget) {
    if (bytes.empty()) malformed("empty");
    GuardVisitor guard(bytes.size(), budget);
    std::size_t off = 0;
    if (!msgpack::parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), off, guard))
        malformed("not MessagePack");
    if (off != bytes.size()) malformed("trailing bytes after the message");
}

}  // namespace kavix::protocol::wire
