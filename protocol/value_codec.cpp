// Typed values on the wire: [type, body...], the body's layout by type. Dates and times are field
// lists (wire_fields.h) like the messages; a decimal goes as its canonical text, precision and
// scale, and only that one spelling is accepted back.
#include <exception>
#include <string>

#include "common/errors.h"
#include "protocol/message_codec.h"
#include "protocol/wire_reader.h"
#include "protocol/wire_writer.h"

namespace kavix::protocol {
namespace wire {

// 31 digits plus a sign and a point bound the accepted text at 33 characters.
constexpr int kMaxDecimalPrecision = 31;

// Year and month must come before day: the day's bound copies them when its entry is visited, so a
// decoder has to have filled them by then. For 2023 and month 2, day 29 is refused.
void fields(auto& v, Of<Date> auto& d) {
    v(d.year, "year", Range{1, 9999});
    v(d.month, "month", Range{1, 12});
    v(d.day, "day", DayOfMonth{d.year, d.month});
}
void fields(auto& v, Of<Time> auto& t) {
    v(t.hour, "hour", Range{0, 23});
    v(t.minute, "minute", Range{0, 59});
    v(t.second, "second", Range{0, 59});
}
// The date's and time's fields are spliced in flat rather than nested, so a timestamp is seven
// integers after its tag, an array of 8.
void fields(auto& v, Of<Timestamp> auto& t) {
    fields(v, t.date);
    fields(v, t.time);
    v(t.microsecond, "microsecond", Range{0, 999999});
}

namespace {

// A value of a field-list type: its tag, then its fields.
template <class T>
void writeTuple(Writer& w, ValueType type, const T& t) {
    // The header counts the tag as well as the fields: a date announces 4 elements. Reader::value
    // checks for exactly this number.
    w.array(1 + fieldCount(t));
    w.tag(type);
    fields(w, t);
}

}  // namespace

// Each case announces its body's length plus one for the tag, then writes the elements in the
// order Reader::value takes them. A changed layout has to change there and in leastEncodedSize
// too.
void Writer::value(const Value& v) {
    switch (v.type()) {
        case ValueType::Null:
            array(1);
            tag(v.type());
            return;
        case ValueType::Boolean:
            array(2);
            tag(v.type());
            boolean(v.get<bool>());
            return;
        case ValueType::Int32:
            array(2);
            tag(v.type());
            // The shortest integer form is used whatever the type, so 5 has the same body as Int32
            // or Int64 and only the tag tells them apart.
            integer(v.get<std::int32_t>());
            return;
        case ValueType::Int64:
            array(2);
            tag(v.type());
            integer(v.get<std::int64_t>());
            return;
        case ValueType::Double:
            array(2);
            tag(v.type());
            float64(v.get<double>());
            return;
        case ValueType::Decimal: {
            const auto& d = v.get<Decimal>();
            array(4);
            tag(v.type());
            str(d.toString());
            // The text alone cannot carry the precision: 1.50 shows a scale of 2 but not how many
            // digits its type allows.
            integer(d.precision);
            integer(d.scale);
            return;
        }
        case ValueType::String:
            array(2);
            tag(v.type());
            // A string with broken UTF-8 is repaired on the way out, so it may come back different
            // and longer; a blob's bytes go out unchanged.
            str(v.get<std::string>());
            return;
        case ValueType::Date:
            writeTuple(*this, v.type(), v.get<Date>());
            return;
        case ValueType::Time:
            writeTuple(*this, v.type(), v.get<Time>());
            return;
        case ValueType::Timestamp:
            writeTuple(*this, v.type(), v.get<Timestamp>());
            return;
        case ValueType::Blob:
            array(2);
            tag(v.type());
            bin(v.get<Blob>());
            return;
    }
    throw EProtocolError("Value of unknown type cannot be encoded");
}

namespace {

// Expects the array header and tag to be read and the length checked. All three elements are taken
// from the input before the text is judged against the other two.
Decimal readDecimal(Reader& r) {
    auto& in = r.in;
    const auto text = r.str("decimal text");
    const auto precision =
        static_cast<int>(in.ranged(1, kMaxDecimalPrecision, "decimal precision"));
    // Precision is read first because it caps the scale: with precision 5, scales 0 to 5 pass.
    const auto scale = static_cast<int>(in.ranged(0, precision, "decimal scale"));
    // The text is digits, an optional sign and point: bound it before parsing.
    if (text.empty() || text.size() > kMaxDecimalPrecision + 2) malformed("decimal text length");
    Decimal d;
    try {
        d = Decimal::parse(text);
    } catch (const std::exception&) {
        malformed("decimal text \"" + text + "\"");
    }
    // Only the encoder's own form is accepted: one spelling per number.
    if (d.toString() != text) malformed("decimal text \"" + text + "\" is not in canonical form");
    // The scale kept is the one parsed from the text; the announced one only has to agree with it,
    // so 1.50 sent with scale 1 is refused.
    if (d.scale != scale) malformed("decimal text does not have the announced scale");
    // Negating cannot overflow: at most 33 digits got this far, and an Int128 holds any number of
    // 38.
    Int128 magnitude = d.unscaled < 0 ? -d.unscaled : d.unscaled;
    int digits = 0;
    // Counts significant digits only. 0.05 is unscaled 5, one digit, and zero counts none, so it
    // fits any precision.
    for (; magnitude > 0; magnitude /= 10) ++digits;
    if (digits > precision) malformed("decimal has more digits than its precision");
    d.precision = precision;
    return d;
}

}  // namespace

// Reads the header, then the tag, then a body whose length the tag decides. An empty array is
// refused first, since the tag would otherwise be taken from whatever follows the value.
Value Reader::value() {
    const std::size_t n = in.array("value");
    if (n == 0) malformed("value without a type");
    const auto type = in.enumeration(kLast<ValueType>, "value type");
    // Runs before any of the body is read, so a short array cannot make the reads run on into the
    // next value. A date needs k = 3, hence n = 4.
    const auto body = [&](std::size_t k) {
        if (n != k + 1)
            malformed(std::string("value of type ") + valueTypeName(type) +
                      " has the wrong length");
    };
    // Fills a blank T through the same field list the writer visits, which keeps both sides in
    // step and applies each field's bounds.
    const auto tuple = [&]<class T>(T t) {
        body(fieldCount(t));
        fields(*this, t);
        return Value(t);
    };
    switch (type) {
        case ValueType::Null:
            body(0);
            return Value();
        case ValueType::Boolean:
            body(1);
            return Value(in.boolean("boolean value"));
        case ValueType::Int32:
            body(1);
            return Value(in.int32("32-bit integer value"));
        case ValueType::Int64:
            body(1);
            return Value(in.int64("64-bit integer value"));
        case ValueType::Double:
            body(1);
            return Value(in.float64("double value"));
        case ValueType::Decimal:
            body(3);
            return Value(readDecimal(*this));
        case ValueType::String:
            body(1);
            return Value(str("string value"));
        case ValueType::Date:
            return tuple(Date{});
        case ValueType::Time:
            return tuple(Time{});
        case ValueType::Timestamp:
            return tuple(Timestamp{});
        case ValueType::Blob:
            body(1);
            return Value(bin("blob value"));
    }
    malformed("value type");
}

// ---- Sizes -----------------------------------------------------------------------------------

namespace {

// MessagePack's shortest forms, as the packer writes them.
std::size_t intSize(std::int64_t v) {
    // Each width covers the signed range below zero and the unsigned range above it: 200 takes 2
    // bytes, 40000 takes 3, but -40000 needs 5.
    if (v >= -32 && v <= 127) return 1;
    if (v >= -128 && v <= 255) return 2;
    if (v >= -32768 && v <= 65535) return 3;
    if (v >= INT32_MIN && v <= UINT32_MAX) return 5;
    return 9;
}

// Only strings have a one-byte header, for up to 31 bytes; a 10-byte blob already needs two.
std::size_t lengthHeader(std::size_t n, bool str) {
    if (str && n < 32) return 1;
    if (n < 256) return 2;
    if (n < 65536) return 3;
    return 5;
}

// MessagePack has no array header with an 8-bit length, so 15 elements take 1 byte and 16 take 3.
std::size_t arrayHeader(std::size_t n) {
    return n < 16 ? 1 : n < 65536 ? 3 : 5;
}

// Visits the integer field lists (dates and times) to add up their encoded size.
struct Sizer {
    std::size_t bytes = 0;
    // The bound is accepted and ignored, so the codec's own field lists can be measured without
    // checking any values.
    template <class... Bound>
    void operator()(std::int64_t v, std::string_view, Bound...) {
        bytes += intSize(v);
    }
};

// Leaves out the array header and tag, which the caller adds. 2024-02-29 gives 3 + 1 + 1 = 5.
template <class T>
std::size_t tupleSize(const T& t) {
    Sizer s;
    fields(s, t);
    return s.bytes;
}

}  // namespace
}  // namespace wire

// A lower bound on what Writer::values writes for the row, found without encoding it. Decimals
// count less than they take, and so do strings that need repair; an empty row is 1 byte.
std::size_t leastEncodedSize(const Row& row) {
    using namespace wire;
    std::size_t bytes = arrayHeader(row.size());
    for (const Value& v : row) {
        // One byte of header is enough: the longest value, a timestamp, has 8 elements, below the
        // 16 where the header grows.
        bytes += 2;  // the value's array and its tag
        switch (v.type()) {
            case ValueType::Null:
                break;
            case ValueType::Boolean:
                bytes += 1;
                break;
            case ValueType::Int32:
                bytes += intSize(v.get<std::int32_t>());
                break;
            case ValueType::Int64:
                bytes += intSize(v.get<std::int64_t>());
                break;
            case ValueType::Double:
                bytes += 9;
                break;
            case ValueType::Decimal: {
                const Decimal& d = v.get<Decimal>();
                // The 2 is a string header and one digit; -123.45 really takes 8 bytes there.
                bytes += 2 + intSize(d.precision) + intSize(d.scale);  // text of one digit or more
                break;
            }
            case ValueType::String: {
                const std::size_t n = v.get<std::string>().size();
                // Repair puts three bytes in place of one, so the stored size never exceeds the
                // written one.
                bytes += lengthHeader(n, true) + n;
                break;
            }
            case ValueType::Date:
                bytes += tupleSize(v.get<Date>());
                break;
            case ValueType::Time:
                bytes += tupleSize(v.get<Time>());
                break;
            case ValueType::Timestamp:
                bytes += tupleSize(v.get<Timestamp>());
                break;
            case ValueType::Blob: {
                const std::size_t n = v.get<Blob>().size();
                bytes += lengthHeader(n, false) + n;
                break;
            }
        }
    }
    return bytes;
}

Bytes encodeValue(const Value& value) {
    // The inner block ends the writer before the return. Otherwise a result moved out of the
    // buffer could keep the spare bytes it was grown by.
    Bytes out;
    {
        wire::Writer w(out);  // trims `out` to what was written when it goes
        w.value(value);
    }
    return out;
}

// The input must be exactly one value: empty input and trailing bytes raise EProtocolError, as
// does any standard exception while decoding.
Value decodeValue(ByteView bytes) {
    return wire::decodeWhole(bytes, [](wire::Reader& r) { return r.value(); });
}

}  // namespace kavix::protocol
