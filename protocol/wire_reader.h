#pragma once
// The decoding side of the message codec, internal to protocol/: reads a message's field list
// (wire_fields.h) straight from the bytes over MsgpackReader. Every mismatch is an EProtocolError
// naming what was read; nothing is reserved for more elements than the bytes left could hold.
// One per message; not thread-safe.
#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.h"
#include "common/time_text.h"
#include "protocol/msgpack_reader.h"
#include "protocol/wire_fields.h"

namespace kavix::protocol::wire {

struct Reader {
    MsgpackReader& in;

    std::string str(std::string_view what) { return std::string(in.str(what)); }
    Blob bin(std::string_view what) {
        const auto b = in.bin(what);
        return Blob(b.begin(), b.end());
    }

    Value value();  // value_codec.cpp
    // `count` values, the array header already read.
    void valuesInto(std::vector<Value>& out, std::size_t count) {
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) out.push_back(value());
    }

    // A field list's entries (wire_fields.h), by the member's type.
    void operator()(std::string& s, std::string_view what) { s = str(what); }
    void operator()(bool& b, std::string_view what) { b = in.boolean(what); }
    void operator()(std::int32_t& v, std::string_view what) { v = in.int32(what); }
    // The bounds within the member's own.
    void operator()(std::int32_t& v, std::string_view what, Range r) {
        constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
        v = static_cast<std::int32_t>(in.ranged(std::max(r.lo, lo), std::min(r.hi, hi), what));
    }
    void operator()(std::int32_t& v, std::string_view what, DayOfMonth d) {
        v = static_cast<std::int32_t>(in.ranged(1, daysInMonth(d.year, d.month), what));
    }
    void operator()(std::int64_t& v, std::string_view what) { v = in.int64(what); }
    void operator()(std::int64_t& v, std::string_view what, Range r) {
        v = in.ranged(r.lo, r.hi, what);
    }
    void operator()(std::uint32_t& v, std::string_view what) { v = in.uint32(what); }
    void operator()(std::uint64_t& v, std::string_view what) { v = in.uint64(what); }
    template <class E>
    requires std::is_enum_v<E>
    void operator()(E& e, std::string_view what) { e = in.enumeration(kLast<E>, what); }
    void operator()(Value& v, std::string_view) { v = value(); }
    void operator()(std::vector<Value>& vs, std::string_view what) {
        valuesInto(vs, in.array(what));
    }
    void operator()(std::vector<std::string>& ss, std::string_view what) {
        const std::size_t n = in.array(what);
        ss.reserve(n);
        for (std::size_t i = 0; i < n; ++i) ss.push_back(str(what));
    }
    void operator()(StringPairs& pairs, std::string_view what, PairNames names) {
        const std::size_t n = in.map(what);
        pairs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto name = str(names.name);
            pairs.emplace_back(std::move(name), str(names.value));
        }
    }
    template <class T>
    void operator()(std::optional<T>& o, std::string_view what) {
        if (in.nil())
            o.reset();
        else
            (*this)(o.emplace(), what);
    }
    // A list of tuples, each a field list of its own.
    template <class T>
    void operator()(std::vector<T>& ts, std::string_view what) {
        static_assert(!kTupleName<T>.empty(), "a tuple's name for errors");
        const std::size_t n = in.array(what);
        const std::size_t width = fieldCount(T{});
        ts.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            in.tuple(width, kTupleName<T>);
            fields(*this, ts.emplace_back());
        }
    }
    void operator()(RowsOf<std::vector<Row>> rs, std::string_view what) {
        const std::size_t n = in.array(what);
        // A row takes at least its header and two bytes per value.
        rs.rows.reserve(std::min(n, in.remaining() / (1 + 2 * rs.width)));
        for (std::size_t i = 0; i < n; ++i) {
            if (in.array("row") != rs.width) malformed("row width differs from the fields");
            valuesInto(rs.rows.emplace_back(), rs.width);
        }
    }

    // A whole Request or Answer of `family`.
    template <class Message>
    Message message(const MessageFamily& family) {
        using Body = decltype(Message::body);
        const std::size_t size = in.array(family.noun);
        if (size < 2) malformed(family.withoutHead);
        const auto kind = in.ranged(family.firstKind,
                                    family.firstKind + std::variant_size_v<Body> - 1, family.kind);
        Message m;
        m.sequence = in.uint32("sequence");
        const auto index = static_cast<std::size_t>(kind - family.firstKind);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((index == I && (alternative<I>(m.body, size, family.wrongCount), true)) || ...);
        }
        (std::make_index_sequence<std::variant_size_v<Body>>());
        return m;
    }

  private:
    template <std::size_t I, class Body>
    void alternative(Body& b, std::size_t size, std::string_view wrongCount) {
        auto& m = b.template emplace<I>();
        if (size != 2 + fieldCount(m)) malformed(wrongCount);
        fields(*this, m);
    }
};

// Turns whatever a decoder raised into EProtocolError.
template <class F>
auto guarded(F&& decode) {
    try {
        return decode();
    } catch (const EProtocolError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw EProtocolError("Malformed message: too large to decode");
    } catch (const std::exception& e) {
        throw EProtocolError(std::string("Malformed message: ") + e.what());
    }
}

// Reads one whole message with `read` and refuses an empty input or trailing bytes.
template <class F>
auto decodeWhole(ByteView bytes, F&& read) {
    return guarded([&] {
        if (bytes.empty()) malformed("empty");
        MsgpackReader in(bytes);
        Reader r{in};
        auto result = read(r);
        in.finish();
        return result;
    });
}

}  // namespace kavix::protocol::wire
