#pragma once
// The encoding side of the message codec, internal to protocol/: a MessagePack writer that packs
// straight into the caller's buffer and visits a message's field list (wire_fields.h) to write
// it. Never writes invalid UTF-8 (a broken sequence goes out as U+FFFD). One per message; not
// thread-safe.
#include <msgpack.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/utf8.h"
#include "protocol/wire_fields.h"

namespace kavix::protocol::wire {

// msgpack-c's packer writes through this straight into the message's bytes. The vector is grown
// ahead (its size, not only its capacity) and trimmed to what was written when the sink closes,
// so that a write of a few bytes is a bounds check and a copy.
class ByteSink {
  public:
    explicit ByteSink(Bytes& out) : out_(out), used_(out.size()) {}
    ~ByteSink() { out_.resize(used_); }  // only ever shrinks: cannot fail
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void write(const char* p, std::size_t n) {
        if (n == 0) return;  // an empty blob's data may be null, which memcpy must not see
        if (out_.size() - used_ < n) grow(n);
        std::memcpy(out_.data() + used_, p, n);
        used_ += n;
    }
    std::size_t size() const { return used_; }
    void reserve(std::size_t total) {
        if (total > out_.size()) out_.resize(total);
    }

  private:
    void grow(std::size_t n) { out_.resize(std::max(2 * out_.size(), used_ + n + 256)); }
    Bytes& out_;
    std::size_t used_;
};

// Appends to `out`, which may already hold bytes (room for the frame header); `out` holds exactly
// what was written once the writer is gone.
class Writer {
  public:
    explicit Writer(Bytes& out) : sink_(out), pk_(sink_) {}

    void array(std::size_t n) { pk_.pack_array(static_cast<std::uint32_t>(n)); }
    void map(std::size_t n) { pk_.pack_map(static_cast<std::uint32_t>(n)); }
    void nil() { pk_.pack_nil(); }
    void boolean(bool b) { b ? pk_.pack_true() : pk_.pack_false(); }
    void integer(std::int64_t v) { pk_.pack_int64(v); }
    void unsignedInt(std::uint64_t v) { pk_.pack_uint64(v); }
    // Always as float64: packer::pack_double writes integral doubles as integers (and -0.0 as 0).
    void float64(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        char raw[9] = {static_cast<char>(0xcb)};
        for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
        sink_.write(raw, sizeof raw);
    }
    void str(std::string_view s) {
        if (!validUtf8(s)) {
            const std::string repaired = repairedUtf8(s);
            pk_.pack_str(static_cast<std::uint32_t>(repaired.size()));
            pk_.pack_str_body(repaired.data(), static_cast<std::uint32_t>(repaired.size()));
            return;
        }
        pk_.pack_str(static_cast<std::uint32_t>(s.size()));
        pk_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
    }
    void bin(const Blob& b) {
        pk_.pack_bin(static_cast<std::uint32_t>(b.size()));
        pk_.pack_bin_body(reinterpret_cast<const char*>(b.data()),
                          static_cast<std::uint32_t>(b.size()));
    }
    // Enumerations and message kinds go out as unsigned bytes.
    template <class E>
    void tag(E e) {
        pk_.pack_uint8(static_cast<std::uint8_t>(e));
    }

    void value(const Value& v);  // value_codec.cpp
    void values(const std::vector<Value>& vs) {
        array(vs.size());
        for (const auto& v : vs) value(v);
    }

    // A field list's entries (wire_fields.h), by the member's type; the names and bounds are the
    // decoder's.
    void operator()(const std::string& s, std::string_view) { str(s); }
    void operator()(bool b, std::string_view) { boolean(b); }
    template <class... Bound>
    void operator()(std::int32_t v, std::string_view, Bound...) {
        integer(v);
    }
    template <class... Bound>
    void operator()(std::int64_t v, std::string_view, Bound...) {
        integer(v);
    }
    void operator()(std::uint32_t v, std::string_view) { unsignedInt(v); }
    void operator()(std::uint64_t v, std::string_view) { unsignedInt(v); }
    template <class E>
    requires std::is_enum_v<E>
    void operator()(E e, std::string_view) { tag(e); }
    void operator()(const Value& v, std::string_view) { value(v); }
    void operator()(const std::vector<Value>& vs, std::string_view) { values(vs); }
    void operator()(const std::vector<std::string>& ss, std::string_view) {
        array(ss.size());
        for (const auto& s : ss) str(s);
    }
    void operator()(const StringPairs& pairs, std::string_view, PairNames) {
        map(pairs.size());
        for (const auto& [name, value] : pairs) {
            str(name);
            str(value);
        }
    }
    template <class T>
    void operator()(const std::optional<T>& o, std::string_view what) {
        o ? (*this)(*o, what) : nil();
    }
    // A list of tuples, each a field list of its own.
    template <class T>
    void operator()(const std::vector<T>& ts, std::string_view) {
        array(ts.size());
        for (const T& t : ts) {
            array(fieldCount(t));
            fields(*this, t);
        }
    }
    void operator()(RowsOf<const std::vector<Row>> rs, std::string_view) { rows(rs.rows); }
    // A keyed field (a map's entry): the key, then the value.
    template <class T, class... Bound>
    void key(std::string_view key, const T& member, std::string_view what, Bound... bound) {
        str(key);
        (*this)(member, what, bound...);
    }

    // A whole Request or Answer of `family`.
    template <class Message>
    void message(const MessageFamily& family, const Message& message) {
        std::visit(
            [&](const auto& body) {
                array(2 + fieldCount(body));
                tag(family.firstKind + message.body.index());
                unsignedInt(message.sequence);
                fields(*this, body);
            },
            message.body);
    }

  private:
    // Rows go out one after another: after the first, room for the rest is reserved at once at
    // the first row's size (plus a margin), so the buffer seldom grows again.
    void rows(const std::vector<Row>& rs) {
        array(rs.size());
        const std::size_t before = sink_.size();
        for (std::size_t i = 0; i < rs.size(); ++i) {
            values(rs[i]);
            if (i == 0 && rs.size() > 1) {
                const std::size_t first = sink_.size() - before;
                sink_.reserve(sink_.size() + (rs.size() - 1) * first / 4 * 5 + 64);
            }
        }
    }

    ByteSink sink_;
    msgpack::packer<ByteSink> pk_;
};

}  // namespace kavix::protocol::wire
