#pragma once
// How the message codec describes a message, internal to protocol/. Every message (and every
// tuple inside one) has one field list, `fields(visitor, message)`, which names its fields in
// wire order; the encoder (wire_writer.h), the decoder (wire_reader.h) and the counter below all
// visit that one list, so a field is added in one line. Each entry is `v(member, what[, bound])`:
// `what` names the field in decoding errors, a Range bounds an integer. The lists live beside
// their codec: the shared tuples here, the requests' in request_codec.cpp, the answers' in
// answer_codec.cpp, the greeting's in greeting_codec.cpp.
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/messages.h"

namespace kavix::protocol::wire {

// The list that `fields` overloads take: `Of<Param> auto& m` is a Param, const or not.
template <class M, class T>
concept Of = std::same_as<std::remove_const_t<M>, T>;

// The inclusive bounds of an integer field, within those of the member's type (the default).
struct Range {
    std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    std::int64_t hi = std::numeric_limits<std::int64_t>::max();
};
inline constexpr Range kNotNegative{0, std::numeric_limits<std::int64_t>::max()};
inline constexpr Range kCountOrNone{-1, std::numeric_limits<std::int64_t>::max()};
// A day's bound, which its month and year decide: worked out only when decoding.
struct DayOfMonth {
    int year;
    int month;
};

// A map of strings, and what its keys and values are called in errors.
using StringPairs = std::vector<std::pair<std::string, std::string>>;
struct PairNames {
    std::string_view name;
    std::string_view value;
};

// A RowSet's rows: every row as wide as the field descriptions.
template <class Rows>
struct RowsOf {
    Rows& rows;
    std::size_t width;
};
template <class Rows>
RowsOf(Rows&, std::size_t) -> RowsOf<Rows>;

// An enumeration's last value: the decoder refuses anything above it.
template <class E>
inline constexpr E kLast = E::kNoLastValueDeclared;
template <>
inline constexpr ValueType kLast<ValueType> = ValueType::Blob;
template <>
inline constexpr SqlType kLast<SqlType> = SqlType::Timestamp;
template <>
inline constexpr ParamDirection kLast<ParamDirection> = ParamDirection::Result;
template <>
inline constexpr ChangeKind kLast<ChangeKind> = ChangeKind::Delete;

// What a tuple inside a message is called in errors ("parameter has 4 elements instead of 5").
template <class T>
inline constexpr std::string_view kTupleName{};

// Visits a field list to count its fields (every message's layout has a fixed length, checked
// before the fields are read). Inlined, the count is a constant.
struct Counter {
    std::size_t n = 0;
    template <class... A>
    void operator()(A&&...) {
        ++n;
    }
    template <class... A>
    void key(A&&...) {
        ++n;
    }
};
template <class M>
std::size_t fieldCount(const M& m) {
    Counter c;
    fields(c, m);
    return c.n;
}

// A family of messages (the requests, the answers) on the wire: [kind, sequence, fields...], the
// kind a body's position in its variant after the family's first (so the variant's order is the
// wire's); and what the decoder calls the parts in errors.
struct MessageFamily {
    std::uint8_t firstKind;
    std::string_view noun;         // "request"
    std::string_view withoutHead;  // "request without kind and sequence"
    std::string_view kind;         // "request kind"
    std::string_view wrongCount;   // "request has the wrong number of fields"
};
// M's position in Body: the kinds that the codec names itself (a RowSet's, for a peek).
template <class Body, class M, std::size_t I = 0>
constexpr std::uint8_t positionOf() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Body>, M>)
        return static_cast<std::uint8_t>(I);
    else
        return positionOf<Body, M, I + 1>();
}

// ---- Tuples shared by requests and answers ------------------------------------------------

template <>
inline constexpr std::string_view kTupleName<Param> = "parameter";
void fields(auto& v, Of<Param> auto& p) {
    v(p.name, "parameter name");
    v(p.type, "parameter type");
    v(p.size, "parameter size");
    v(p.direction, "parameter direction");
    v(p.value, "value");
}

}  // namespace kavix::protocol::wire
