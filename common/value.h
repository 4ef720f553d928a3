#pragma once
// Typed values as they travel between database, catalogue, protocol and clients.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kavix {

__extension__ typedef __int128 Int128;

struct Date {
    int year = 1;
    int month = 1;
    int day = 1;
    auto operator<=>(const Date&) const = default;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const Time&) const = default;
};

struct Timestamp {
    Date date;
    Time time;
    int microsecond = 0;
    auto operator<=>(const Timestamp&) const = default;
};

// Exact decimal: unscaled * 10^-scale, up to 31 digits as DB2 allows.
struct Decimal {
    Int128 unscaled = 0;
    int precision = 31;
    int scale = 0;
    static Decimal parse(
        std::string_view text);    // "-12.340" -> unscaled -12340, scale 3; throws EConvertError
    std::string toString() const;  // always shows `scale` fraction digits
    double toDouble() const;
    Decimal rescaled(int newScale) const;     // rounds half away from zero when shortening
    bool operator==(const Decimal& o) const;  // numeric equality, whatever the scales
};

using Blob = std::vector<std::uint8_t>;

enum class ValueType {
    Null,
    Boolean,
    Int32,
    Int64,
    Double,
    Decimal,
    String,
    Date,
    Time,
    Timestamp,
    Blob
};

class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    Value(std::int32_t v) : v_(v) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(Decimal v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Date v) : v_(v) {}
    Value(Time v) : v_(v) {}
    Value(Timestamp v) : v_(v) {}
    Value(Blob v) : v_(std::move(v)) {}

    ValueType type() const { return static_cast<ValueType>(v_.index()); }
    bool isNull() const { return v_.index() == 0; }

    template <class T>
    const T& get() const {
        return std::get<T>(v_);
    }
    template <class T>
    const T* getIf() const {
        return std::get_if<T>(&v_);
    }

    // Conversions used when binding and formatting; throw EConvertError when impossible.
    std::int64_t toInt64() const;
    std::int32_t toInt32() const;
    double toDouble() const;
    std::string toText()
        const;            // the canonical text: ISO dates, "HH:MM:SS", decimals with their scale
    Date toDate() const;  // from Date, Timestamp or an ISO text
    Timestamp toTimestamp() const;

    bool operator==(const Value& o) const;

  private:
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, Decimal, std::string,
                 Date, Time, Timestamp, Blob>
        v_;
};

const char* valueTypeName(ValueType t);

using Row = std::vector<Value>;

}  // namespace kavix
