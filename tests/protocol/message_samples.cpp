/*
 * Builds fixed lists of values, requests and answers that a test can send through an encoder and
 * decoder and compare. Each call builds new vectors, so callers share no state. The parameter list
 * feeds both a read and an execute request, and every answer carries the id of a request in the
 * request list. Edge cases, such as empty lists, absent options and extreme numbers, sit beside
 * ordinary ones.
 */
#include "message_samples.h"

#include <limits>

namespace kavix::protocol::test {

// Extremes matter more than quantity here. Note that -0.0 compares equal to 0.0, so an equality
// check alone does not show that the sign survived.
std::vector<Value> sampleValues() {
    Blob allBytes(256);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
    for (int i = 0; i < 256; ++i) allBytes[i] = static_cast<std::uint8_t>(i);
    // 25 digits before the point and 6 after make the 31 set as precision, far more than a 64-bit
    // integer can hold.
    Decimal wide = Decimal::parse("-1234567890123456789012345.678901");
    wide.precision = 31;
    // The text ends in a zero and has five digits, fewer than the precision of 7, so digits and
    // precision can be told apart.
    Decimal money = Decimal::parse("12.340");
    money.precision = 7;
    Decimal zeroScale = Decimal::parse("42");
    zeroScale.precision = 5;
    // A magnitude below one: the sign and the zero after the point both have to survive.
    Decimal fraction = Decimal::parse("-0.05");
    fraction.precision = 3;
    // The 64-bit 2000 would also fit in 32 bits, so it shows whether the type is kept. The string
    // with an embedded nul needs its explicit length, 3 + 1 + 6 = 10; without it, construction
    // would stop after "nul".
    return {
        Value(),
        Value(true),
        Value(false),
        Value(std::int32_t{0}),
        Value(std::numeric_limits<std::int32_t>::min()),
        Value(std::numeric_limits<std::int32_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(std::numeric_limits<std::int64_t>::max()),
        Value(std::int64_t{2000}),
        Value(3.25),
        Value(-0.0),
        Value(std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<double>::denorm_min()),
        Value(wide),
        Value(money),
        Value(zeroScale),
        Value(fraction),
        Value(""),
        Value("Passed."),
        Value("Grüße, 温室, \xF0\x9F\x8C\xB1"),
        Value(std::string("nul\0inside", 10)),
        Value(Date{2019, 7, 22}),
        Value(Date{2024, 2, 29}),
        Value(Date{1, 1, 1}),
        Value(Date{9999, 12, 31}),
        Value(Time{0, 0, 0}),
        Value(Time{23, 59, 59}),
        Value(Timestamp{{2019, 7, 22}, {14, 5, 9}, 0}),
        Value(Timestamp{{2000, 12, 31}, {23, 59, 59}, 999999}),
        Value(Blob{}),
        Value(allBytes),
    };
}

namespace {

// The last two entries declare a type but hold an empty Value, so type and value must travel
// separately.
std::vector<Param> sampleParams() {
    return {
        Param{"RUNDATE1", ValueType::Date, 0, ParamDirection::Input, Value(Date{2019, 7, 22})},
        Param{"USERNAME", ValueType::String, 32, ParamDirection::Input, Value("SMITHJ")},
        Param{"TEAM", ValueType::Int32, 0, ParamDirection::Input, Value(std::int32_t{7})},
        Param{"NOTE", ValueType::Null, 0, ParamDirection::Input, Value()},
        Param{"ReturnParameter", ValueType::String, 0, ParamDirection::Result, Value("Passed.")},
        Param{"OUTPUT", ValueType::Int64, 0, ParamDirection::Output, Value()},
        Param{"BOTH", ValueType::Decimal, 9, ParamDirection::InputOutput, Value()},
    };
}

}  // namespace

// Request 8 has no parameter list while request 10 has an empty one; the two are different states
// and must stay so. Likewise the statement text is absent in some requests and present in others.
// The last id is the largest 32-bit unsigned number.
std::vector<Request> sampleRequests() {
    // Used by both the inserted and the deleted row. An insert leaves its first value list empty,
    // a delete its second, and an update fills both with one value per column name.
    const Value photo(Blob{0xff, 0xd8, 0xff, 0xe0, 0x00});
    return {
        {1, Authenticate{"TransportUserAbcdefg", "TransportPasswordAbcdefg", "tcp/ip"}},
        {2, CallMethod{"TServerMethods1.KAVIX_AuthenticationTest",
                       {Value("SITE1"), Value("SMITHJ"), Value("secret"), Value("10.0.0.7")}}},
        {3, CallMethod{"TServerMethods1.KAVIX_AttendanceTeam",
                       {Value(std::int32_t{7}), Value(Timestamp{{2019, 7, 22}, {0, 0, 0}, 0})}}},
        {4, CallMethod{"TServerMethods1.KAVIX_Nothing", {}}},
        {5, GetMethodParameters{"TServerMethods1.KAVIX_LogAccess"}},
        {6, ListProviders{}},
        {7, GetProviderParameters{"DSP_0004_AttendanceTeam"}},
        {8, ReadProvider{"DSP_0004_AttendanceTeam", std::nullopt, -1, false, std::nullopt}},
        {9, ReadProvider{"DSP_0001_Workers", sampleParams(), 50, false, std::nullopt}},
        {10,
         ReadProvider{"DSP_0001_Workers", std::vector<Param>{}, 50, true, std::string("SELECT 1")}},
        {11, ExecuteProvider{"DSP_0002_Log", sampleParams(), std::nullopt}},
        {12, ExecuteProvider{"DSP_0002_Log", std::nullopt, std::string("DELETE FROM X")}},
        {13,
         ApplyUpdates{
             "DSP_0003_GetMenu",
             {"MODULE", "NAME", "ICON"},
             {ChangeRow{ChangeKind::Insert, {}, {Value(std::int32_t{1}), Value("Labour"), photo}},
              ChangeRow{ChangeKind::Update,
                        {Value(std::int32_t{2}), Value("Old"), Value()},
                        {Value(std::int32_t{2}), Value("New"), Value()}},
              ChangeRow{ChangeKind::Delete, {Value(std::int32_t{3}), Value("Gone"), photo}, {}}},
             0}},
        {14, ApplyUpdates{"DSP_0003_GetMenu", {}, {}, -1}},
        {0xFFFFFFFFu, Close{}},
    };
}

// Id 1 appears twice, once accepted and once refused, so ids are not unique in this list.
std::vector<Answer> sampleAnswers() {
    // Each row below must list its values in this order. COST and PHOTO are the two whose inner
    // descriptor ends in true, and the second row leaves exactly these two empty.
    const std::vector<FieldDesc> fields = {
        {{"EMPLOYEE", SqlType::Integer, 0, 0, false}, true, false},
        {{"MODIFIER", SqlType::Char, 32, 0, false}, true, true},
        {{"COST", SqlType::Decimal, 9, 2, true}, false, false},
        {{"STARTING", SqlType::Timestamp, 0, 0, false}, true, false},
        {{"PHOTO", SqlType::Blob, 0, 0, true}, false, false},
    };
    Decimal cost = Decimal::parse("12.50");
    // Matches the 9 in the COST descriptor, as the two decimals of 12.50 match its 2.
    cost.precision = 9;
    // The names keep their trailing blanks, so code that trims strings would change these rows.
    const std::vector<Row> rows = {
        {Value(std::int32_t{1042}), Value("SMITHJ                          "), Value(cost),
         Value(Timestamp{{2019, 7, 22}, {14, 5, 9}, 120000}), Value(Blob{1, 2, 3})},
        {Value(std::int32_t{1043}), Value("JONESM                          "), Value(),
         Value(Timestamp{{2019, 7, 22}, {6, 0, 0}, 0}), Value()},
    };
    // The row sets cover fields with rows, fields without rows, and neither.
    return {
        {1, Accepted{}},
        {1, ErrorAnswer{"EAuthenticationError",
                        "Authentication manager rejected user credentials. This may due to invalid "
                        "combination of DS user name and password",
                        ""}},
        {2, ErrorAnswer{"EDatabaseError",
                        "SQL30082N  Security processing failed with reason \"24\" (\"USERNAME "
                        "AND/OR PASSWORD INVALID\").",
                        "08001"}},
        {3, ValueList{{Value("Passed.")}}},
        {4, ValueList{}},
        {5,
         ParameterList{
             {Param{"username", ValueType::String, 0, ParamDirection::Input, Value()},
              Param{"rundate", ValueType::Timestamp, 0, ParamDirection::Input, Value()},
              Param{"ReturnParameter", ValueType::String, 0, ParamDirection::Result, Value()}}}},
        {6, NameList{{"DSP_0000_System", "DSP_0001_Workers", "D0026_WorkerPhotos"}}},
        {7, NameList{}},
        {8, RowSet{fields, rows, false}},
        {9, RowSet{fields, {}, true}},
        {10, RowSet{}},
        {11, ExecuteResult{1}},
        {12, ExecuteResult{-1}},
        {13,
         ApplyResult{
             1, {FailedRow{2, "EDatabaseError", "Record not found or changed by another user"}}}},
        {14, ApplyResult{}},
        {0xFFFFFFFFu, Goodbye{}},
    };
}

}  // namespace kavix::protocol::test
