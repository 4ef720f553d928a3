// Answers (server -> client) on the wire: [kind, sequence, fields...], the kind counted from
// 0x41 in AnswerBody's order, the fields as each answer's list below gives them.
#include "protocol/message_codec.h"
#include "protocol/wire_reader.h"
#include "protocol/wire_writer.h"

namespace kavix::protocol {
namespace wire {

// A message's kind is this first number plus the position of its body in AnswerBody, so the order
// of the variant is part of the wire format.
constexpr MessageFamily kAnswers{0x41, "answer", "answer without kind and sequence", "answer kind",
                                 "answer has the wrong number of fields"};

// Accepted has no fields, but still needs its empty list: the message is then just kind and
// sequence.
void fields(auto&, Of<Accepted> auto&) {}
// One list serves both writing and reading, so the order of these calls is the order on the wire
// and the two directions cannot drift apart.
void fields(auto& v, Of<ErrorAnswer> auto& m) {
    v(m.kind, "error kind");
    v(m.message, "error message");
    v(m.sqlState, "SQLSTATE");
}
void fields(auto& v, Of<ValueList> auto& m) {
    v(m.values, "values");
}
void fields(auto& v, Of<ParameterList> auto& m) {
    v(m.params, "parameter list");
}
void fields(auto& v, Of<NameList> auto& m) {
    v(m.names, "names");
}
template <>
inline constexpr std::string_view kTupleName<FieldDesc> = "field description";
void fields(auto& v, Of<FieldDesc> auto& m) {
    v(m.column.name, "field name");
    v(m.column.type, "field type");
    v(m.column.size, "field size");
    v(m.column.scale, "field scale");
    v(m.column.nullable, "field nullable flag");
    v(m.required, "field required flag");
    v(m.fixed, "field fixed flag");
}
void fields(auto& v, Of<RowSet> auto& m) {
    v(m.fields, "field descriptions");
    // The descriptions must come first: when reading, the width of each row is taken from the
    // fields decoded just before.
    v(RowsOf{m.rows, m.fields.size()}, "rows");
    v(m.endOfData, "end-of-data flag");  // last: peekRowSetEnd reads it from the final byte
}
void fields(auto& v, Of<ExecuteResult> auto& m) {
    v(m.rowsAffected, "rows affected", kCountOrNone);
}
template <>
inline constexpr std::string_view kTupleName<FailedRow> = "failed row";
void fields(auto& v, Of<FailedRow> auto& m) {
    v(m.index, "row index", kNotNegative);
    v(m.kind, "error kind");
    v(m.message, "error message");
}
void fields(auto& v, Of<ApplyResult> auto& m) {
    v(m.errorCount, "error count", kNotNegative);
    v(m.failed, "failed rows");
}
void fields(auto&, Of<Goodbye> auto&) {}

// Pins both ends' numbers at compile time: Goodbye is at position 8, and 0x41 + 8 = 0x49.
// Inserting or removing a body before it stops the build instead of silently renumbering the
// kinds.
static_assert(kAnswers.firstKind + positionOf<AnswerBody, Goodbye>() == 0x49);
constexpr std::uint8_t kRowSetKind = kAnswers.firstKind + positionOf<AnswerBody, RowSet>();
static_assert(kRowSetKind == 0x46);

}  // namespace wire

Bytes encodeAnswer(const Answer& answer) {
    Bytes out;
    encodeAnswerTo(out, answer);
    return out;
}

// Appends to what out already holds; ServerCodec::encode relies on this to leave room for the
// frame header in front.
void encodeAnswerTo(Bytes& out, const Answer& answer) {
    wire::Writer(out).message(wire::kAnswers, answer);
}

// Reads only the head and the final byte, so the cost does not grow with the rows. A value means
// the message looks like the awaited RowSet; the rows themselves are not checked.
std::optional<bool> peekRowSetEnd(ByteView bytes, std::uint32_t sequence) {
    try {
        MsgpackReader in(bytes);
        // A RowSet has three fields, so with kind and sequence the array must have 5 elements.
        if (in.array("answer") != 2 + wire::fieldCount(RowSet{})) return std::nullopt;
        if (in.int64("answer kind") != wire::kRowSetKind) return std::nullopt;
        if (in.uint32("sequence") != sequence) return std::nullopt;
    } catch (const EProtocolError&) {
        // A head that cannot be read is treated as "not that RowSet"; reporting the error is left
        // to the full decode.
        return std::nullopt;
    }
    // The flag is the RowSet's last element: MessagePack false or true.
    if (bytes.back() == 0xc2) return false;
    if (bytes.back() == 0xc3) return true;
    return std::nullopt;
}

// Runs the same field lists as encoding, with a Reader in place of the Writer.
Answer decodeAnswer(ByteView bytes) {
    return wire::decodeWhole(bytes,
                             [](wire::Reader& r) { return r.message<Answer>(wire::kAnswers); });
}

}  // namespace kavix::protocol
