#pragma once
// The messages of the Kavix wire protocol as plain values. message_codec.h turns them into bytes
// and back; docs/protocol.md gives their wire form. Every request carries a sequence number that
// its answer echoes.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/column.h"
#include "common/value.h"
#include "protocol/filter.h"
#include "protocol/format.h"

namespace kavix::protocol {

// ---- Greeting (server -> client, in clear, the first frame of a connection) ----------------

struct Greeting {
    std::string protocol{kProtocolName};
    std::uint32_t version = kProtocolVersion;
    std::vector<FilterConfig> filters;  // outermost first; PC1's key is never among the parameters
    std::uint64_t maxFrameSize = 0;     // the largest frame payload and message the server accepts
    bool operator==(const Greeting&) const = default;
};

// ---- Shared pieces ----------------------------------------------------------------------------

enum class ParamDirection { Input, Output, InputOutput, Result };

// A parameter of a remote method or a provider's statement. In a description, `value` is the
// current value (Null when none); in a request, the value to bind. `type` Null means untyped.
struct Param {
    std::string name;
    ValueType type = ValueType::Null;
    std::int32_t size = 0;  // strings: the declared size; 0 when none
    ParamDirection direction = ParamDirection::Input;
    Value value;
    bool operator==(const Param&) const = default;
};

// A result field: the column plus the provider's flags.
struct FieldDesc {
    ColumnDesc column;
    bool required = false;  // never null
    bool fixed = false;     // fixed-length (blank-padded) string
    bool operator==(const FieldDesc&) const = default;
};

enum class ChangeKind { Insert, Update, Delete };

// One row of a change set. Insert: `values` only. Delete: `original` only. Update: both, with
// every field of the row in each.
struct ChangeRow {
    ChangeKind kind = ChangeKind::Insert;
    Row original;
    Row values;
    bool operator==(const ChangeRow&) const = default;
};

// ---- Requests (client -> server) -----------------------------------------------------------

// The first filtered message of every connection, and only there.
struct Authenticate {
    std::string user;
    std::string password;
    std::string communicationProtocol{kTcpCommunicationProtocol};
    bool operator==(const Authenticate&) const = default;
};

// method: "TServerMethods1.<name>"; inputs by position.
struct CallMethod {
    std::string method;
    std::vector<Value> inputs;
    bool operator==(const CallMethod&) const = default;
};

struct GetMethodParameters {
    std::string method;
    bool operator==(const GetMethodParameters&) const = default;
};

struct ListProviders {
    bool operator==(const ListProviders&) const = default;
};

struct GetProviderParameters {
    std::string provider;
    bool operator==(const GetProviderParameters&) const = default;
};

// Reads rows in packets. `params` absent: the statement keeps the values it holds. `rowCount`
// -1 asks for all remaining rows. `resume` false starts a new read at the first row; true
// continues after the last row that the previous read of this provider delivered.
// `commandText` exists so that a client can send one; the server refuses any.
struct ReadProvider {
    std::string provider;
    std::optional<std::vector<Param>> params;
    std::int64_t rowCount = -1;
    bool resume = false;
    std::optional<std::string> commandText;
    bool operator==(const ReadProvider&) const = default;
};

struct ExecuteProvider {
    std::string provider;
    std::optional<std::vector<Param>> params;
    std::optional<std::string> commandText;
    bool operator==(const ExecuteProvider&) const = default;
};

struct ApplyUpdates {
    std::string provider;
    std::vector<std::string> fieldNames;  // the order of the values in every row
    std::vector<ChangeRow> rows;
    std::int32_t maxErrors = -1;  // -1: no limit; stop after more than this many failed rows
    bool operator==(const ApplyUpdates&) const = default;
};

// The client is leaving; the server answers Goodbye and closes.
struct Close {
    bool operator==(const Close&) const = default;
};

// A request's kind on the wire is its position here, counted from 1: never reorder.
using RequestBody =
    std::variant<Authenticate, CallMethod, GetMethodParameters, ListProviders,
                 GetProviderParameters, ReadProvider, ExecuteProvider, ApplyUpdates, Close>;

struct Request {
    std::uint32_t sequence = 0;
    RequestBody body;
    bool operator==(const Request&) const = default;
};

// ---- Answers (server -> client) ------------------------------------------------------------

// Authenticate succeeded.
struct Accepted {
    bool operator==(const Accepted&) const = default;
};

// Any request failed. `kind` is the error's class name ("EDatabaseError", "Exception", ...).
struct ErrorAnswer {
    std::string kind;
    std::string message;
    std::string sqlState;  // empty unless the database gave one
    bool operator==(const ErrorAnswer&) const = default;
};

// CallMethod: the output values after the inputs (for TServerMethods1: the one string result).
struct ValueList {
    std::vector<Value> values;
    bool operator==(const ValueList&) const = default;
};

// GetMethodParameters (inputs in order, then the Result) and GetProviderParameters.
struct ParameterList {
    std::vector<Param> params;
    bool operator==(const ParameterList&) const = default;
};

// ListProviders.
struct NameList {
    std::vector<std::string> names;
    bool operator==(const NameList&) const = default;
};

// ReadProvider: one packet of rows. `endOfData` true when no row is left after these.
struct RowSet {
    std::vector<FieldDesc> fields;
    std::vector<Row> rows;
    bool endOfData = true;
    bool operator==(const RowSet&) const = default;
};

// ExecuteProvider. rowsAffected -1 when the database does not say.
struct ExecuteResult {
    std::int64_t rowsAffected = -1;
    bool operator==(const ExecuteResult&) const = default;
};

struct FailedRow {
    std::int32_t index = 0;  // position in ApplyUpdates::rows
    std::string kind;
    std::string message;
    bool operator==(const FailedRow&) const = default;
};

// ApplyUpdates: the rows that failed; the others were applied.
struct ApplyResult {
    std::int32_t errorCount = 0;
    std::vector<FailedRow> failed;
    bool operator==(const ApplyResult&) const = default;
};

// Close.
struct Goodbye {
    bool operator==(const Goodbye&) const = default;
};

// An answer's kind on the wire is its position here, counted from 0x41: never reorder.
using AnswerBody = std::variant<Accepted, ErrorAnswer, ValueList, ParameterList, NameList, RowSet,
                                ExecuteResult, ApplyResult, Goodbye>;

struct Answer {
    std::uint32_t sequence = 0;  // the sequence of the request answered
    AnswerBody body;
    bool operator==(const Answer&) const = default;
};

}  // namespace kavix::protocol
