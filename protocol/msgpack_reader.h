#pragma once
// A cursor over MessagePack bytes that reads, one at a time, the elements a message's layout
// expects, straight from the bytes: nothing is built but what the caller keeps. Internal to
// protocol/ (the message codec's decoder).
//
// Every read checks the element's type and its bounds and throws EProtocolError naming what was
// read ("Malformed message: field name is not a string"); strings must be valid UTF-8. A
// container's announced count is checked against the bytes left before anyone can reserve room
// for it (each element takes at least one byte). Not thread-safe; views into the input stay
// valid as long as the input does.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "protocol/bytes.h"

namespace kavix::protocol {

[[noreturn]] void malformed(std::string_view what);

class MsgpackReader {
  public:
    // Containers nested deeper than this are refused (only skip() meets arbitrary nesting).
    static constexpr std::size_t kMaxDepth = 16;

    explicit MsgpackReader(ByteView bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
    // Refuses anything after the message.
    void finish() const {
        if (p_ != end_) malformed("trailing bytes after the message");
    }

    // An array header; the count is at most the bytes left.
    std::size_t array(std::string_view what) {
        const std::uint8_t b = peek();
        std::size_t n;
        if ((b & 0xF0) == 0x90) {
            n = b & 0x0F;
            ++p_;
        } else if (b == 0xDC) {
            n = bigEndian<std::uint16_t>(1);
        } else if (b == 0xDD) {
            n = bigEndian<std::uint32_t>(1);
        } else {
            mismatch(what, "an array");
        }
        return promise(n);
    }
    // An array of exactly `n` elements.
    void tuple(std::size_t n, std::string_view what) {
        const std::size_t got = array(what);
        if (got != n) wrongLength(what, got, n);
    }
    // A map header: the number of pairs.
    std::size_t map(std::string_view what);

    // Consumes a nil and answers true; anything else is left in place.
    bool nil() {
        if (peek() != 0xC0) return false;
        ++p_;
        return true;
    }

    std::int64_t int64(std::string_view what) {
        const std::uint8_t b = peek();
        if (b <= 0x7F) {
            ++p_;
            return b;
        }
        if (b >= 0xE0) {
            ++p_;
            return static_cast<std::int8_t>(b);
        }
        return int64Slow(b, what);
    }
    std::int64_t ranged(std::int64_t lo, std::int64_t hi, std::string_view what) {
        const auto v = int64(what);
        if (v < lo || v > hi) outOfRange(what);
        return v;
    }
    template <class E>
    E enumeration(E last, std::string_view what) {
        return static_cast<E>(ranged(0, static_cast<std::int64_t>(last), what));
    }
    std::int32_t int32(std::string_view what) {
        return static_cast<std::int32_t>(ranged(std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max(), what));
    }
    std::uint32_t uint32(std::string_view what) {
        return static_cast<std::uint32_t>(
            ranged(0, std::numeric_limits<std::uint32_t>::max(), what));
    }
    // Any non-negative integer up to 2^64 - 1.
    std::uint64_t uint64(std::string_view what);

    bool boolean(std::string_view what) {
        const std::uint8_t b = peek();
        if (b != 0xC2 && b != 0xC3) mismatch(what, "a boolean");
        ++p_;
        return b == 0xC3;
    }
    // float64, or float32 widened.
    double float64(std::string_view what);

    // A string, checked to be UTF-8; the view points into the input.
    std::string_view str(std::string_view what) {
        const std::size_t n = strLength(what);
        const std::string_view text(reinterpret_cast<const char*>(take(n)), n);
        if (!validUtf8(text)) notUtf8(what);
        return text;
    }
    // Binary data; the view points into the input.
    ByteView bin(std::string_view what);

    // Passes over one element of any kind, checking it as thoroughly as the reads above do.
    void skip(std::size_t depth = 0);

  private:
    // A string header: the length of the text that follows.
    std::size_t strLength(std::string_view what) {
        const std::uint8_t b = peek();
        std::size_t n;
        if ((b & 0xE0) == 0xA0) {
            n = b & 0x1F;
            ++p_;
        } else if (b == 0xD9) {
            n = bigEndian<std::uint8_t>(1);
        } else if (b == 0xDA) {
            n = bigEndian<std::uint16_t>(1);
        } else if (b == 0xDB) {
            n = bigEndian<std::uint32_t>(1);
        } else {
            mismatch(what, "a string");
        }
        return n;
    }
    std::uint8_t peek() const {
        if (p_ == end_) truncated();
        return *p_;
    }
    const std::uint8_t* take(std::size_t n) {
        if (remaining() < n) truncated();
        const std::uint8_t* at = p_;
        p_ += n;
        return at;
    }
    // The unsigned big-endian number after a `skipFirst`-byte tag; consumes both.
    template <class T>
    T bigEndian(std::size_t skipFirst) {
        const std::uint8_t* at = take(skipFirst + sizeof(T)) + skipFirst;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | at[i]);
        return v;
    }
    std::size_t promise(std::size_t elements) const {
        if (elements > remaining())
            malformed("a container announces more elements than there are bytes");
        return elements;
    }
    std::int64_t int64Slow(std::uint8_t b, std::string_view what);

    [[noreturn]] static void truncated();
    [[noreturn]] static void outOfRange(std::string_view what);
    [[noreturn]] static void notUtf8(std::string_view what);
    [[noreturn]] static void wrongLength(std::string_view what, std::size_t got, std::size_t n);
    // A reserved byte is not MessagePack at all; any other byte is the wrong kind of element.
    [[noreturn]] void mismatch(std::string_view what, std::string_view expected) const;

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace kavix::protocol
