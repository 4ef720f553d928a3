// The provider operations of TServerMethods1: wire messages to and from the catalogue.
#include <limits>

#include "catalogue/provider.h"
#include "catalogue/sql_statement.h"
#include "common/errors.h"
#include "methods/server_methods.h"
#include "protocol/message_codec.h"
#include "service/session.h"

namespace kavix::methods {
namespace {

using catalogue::ParamType;

// Two catalogue text kinds share one wire type, so WideString goes out as String and the
// difference is lost here; fromWire takes it back from the entry's declaration. Untyped has no
// wire type of its own and leaves the switch to be sent as Null.
ValueType wireType(ParamType t) {
    switch (t) {
        case ParamType::Date:
            return ValueType::Date;
        case ParamType::DateTime:
            return ValueType::Timestamp;
        case ParamType::Integer:
            return ValueType::Int32;
        case ParamType::String:
        case ParamType::WideString:
            return ValueType::String;
        case ParamType::Untyped:
            break;
    }
    return ValueType::Null;
}

// The direction is fixed to Input, because a catalogue parameter as read here gives no direction
// to pass on.
protocol::Param toWire(const catalogue::Param& p) {
    return {p.name, wireType(p.type), p.size, protocol::ParamDirection::Input, p.value};
}

// A sent parameter in the catalogue's terms. Where it stands in place of the entry's own
// parameter of that name, the entry's text kind and size stay: a client cannot lift the
// size limit by leaving it out.
catalogue::Param fromWire(const protocol::Param& p, const catalogue::ParamDecl* declared) {
    catalogue::Param out;
    out.name = p.name;
    out.value = p.value;
    out.size = p.size;
    switch (p.type) {
        case ValueType::Date:
            out.type = ParamType::Date;
            break;
        case ValueType::Timestamp:
            out.type = ParamType::DateTime;
            break;
        case ValueType::Int32:
            out.type = ParamType::Integer;
            break;
        case ValueType::String:
            out.type = declared && declared->type == ParamType::WideString ? ParamType::WideString
                                                                           : ParamType::String;
            break;
        // Null and any other wire type not listed above become Untyped, which mirrors wireType: an
        // Untyped parameter sent out as Null comes back as Untyped.
        default:
            out.type = ParamType::Untyped;
            break;
    }
    // A declared size of 0 sets no limit, so the sent size stands. With a declared size of 20 and
    // a sent size of 0 or 500 under the same name, the result is 20.
    if (declared && declared->name == p.name && declared->size > 0) out.size = declared->size;
    return out;
}

std::optional<std::vector<catalogue::Param>> fromWire(
    const std::optional<std::vector<protocol::Param>>& params, const catalogue::CatalogueEntry& e) {
    // No list and an empty list stay apart: nullopt means the client sent no parameters at all,
    // while an empty vector is a list it did send.
    if (!params) return std::nullopt;
    std::vector<catalogue::Param> out;
    out.reserve(params->size());
    for (std::size_t i = 0; i < params->size(); ++i) {
        // Declarations are paired by position, not looked up by name. If the entry declares two
        // parameters and three arrive, the third gets nullptr and keeps its own size, and its text
        // kind is plain String.
        const catalogue::ParamDecl* declared = i < e.params.size() ? &e.params[i] : nullptr;
        out.push_back(fromWire((*params)[i], declared));
    }
    return out;
}

// Required is the reverse of nullable, and only Char columns count as fixed; both flags are
// derived here rather than stored in the column.
protocol::FieldDesc fieldToWire(const ColumnDesc& c) {
    return {c, !c.nullable, c.type == SqlType::Char};
}

// A RowSet's bytes besides its rows, at least: its fields, with the shortest sequence number and
// rows' array header.
std::size_t answerHeadBytes(const std::vector<ColumnDesc>& fields) {
    protocol::RowSet head;
    head.fields.reserve(fields.size());
    for (const ColumnDesc& c : fields) head.fields.push_back(fieldToWire(c));
    // Encoding a real answer without rows keeps this figure true to the codec; a separately kept
    // formula would have to follow each change to the field layout.
    return protocol::encodeAnswer({0, head}).size();
}

catalogue::ChangeKind changeKind(protocol::ChangeKind k) {
    switch (k) {
        case protocol::ChangeKind::Insert:
            return catalogue::ChangeKind::Insert;
        case protocol::ChangeKind::Delete:
            return catalogue::ChangeKind::Delete;
        case protocol::ChangeKind::Update:
            break;
    }
    // Update leaves the switch and lands here, so the function has a return value on every path.
    return catalogue::ChangeKind::Update;
}

}  // namespace

catalogue::Provider& TServerMethods1::provider(std::string_view name) {
    // The reference points at the catalogue's own provider, so callers work on shared state and
    // not on a copy. An unknown name ends in an exception the client can be shown, so callers need
    // no null check.
    if (catalogue::Provider* p = catalogue_.findProvider(name)) return *p;
    throw ClientError<Exception>(service::providerNotFoundMessage(name));
}

std::vector<std::string> TServerMethods1::providerNames() const {
    return catalogue_.providerNames();
}

std::vector<protocol::Param> TServerMethods1::providerParameters(std::string_view name) {
    std::vector<protocol::Param> out;
    for (const catalogue::Param& p : provider(name).parameters()) out.push_back(toWire(p));
    return out;
}

protocol::RowSet TServerMethods1::readProvider(const protocol::ReadProvider& request) {
    // Declared before the provider lookup, so that the state is published even when the name is
    // unknown or the read throws.
    PublishOnExit publish{*this};
    catalogue::Provider& p = provider(request.provider);
    catalogue::ReadRequest read;
    read.params = fromWire(request.params, p.entry());
    // Any negative count becomes -1, and a count too large for int is cut to its maximum: with a
    // 32-bit int, 3000000000 becomes 2147483647 instead of wrapping to a negative number.
    read.maxRows = request.rowCount < 0 ? -1
                                        : static_cast<int>(std::min<std::int64_t>(
                                              request.rowCount, std::numeric_limits<int>::max()));
    read.commandText = request.commandText;
    // The two sides phrase this oppositely: a request that does not ask to resume starts the read
    // again.
    read.restart = !request.resume;
    // The catalogue knows nothing of the wire format, so it is handed the frame limit together
    // with the two functions that measure the head and the rows in encoded bytes. That lets it
    // judge an answer's size before the answer is encoded.
    read.maxAnswerBytes = settings_.maxFrameSize;
    read.answerHeadBytes = answerHeadBytes;
    read.answerBytes = protocol::leastEncodedSize;
    read.answerSetting = "MaxFrameSize";
    catalogue::ReadResult result = p.read(read);

    protocol::RowSet out;
    out.fields.reserve(result.fields.size());
    for (const ColumnDesc& c : result.fields) out.fields.push_back(fieldToWire(c));
    out.rows = std::move(result.rows);
    out.endOfData = result.atEnd;
    return out;
}

protocol::ExecuteResult TServerMethods1::executeProvider(const protocol::ExecuteProvider& request) {
    PublishOnExit publish{*this};
    catalogue::Provider& p = provider(request.provider);
    catalogue::ExecuteRequest execute;
    execute.params = fromWire(request.params, p.entry());
    execute.commandText = request.commandText;
    return protocol::ExecuteResult{p.execute(execute)};
}

protocol::ApplyResult TServerMethods1::applyUpdates(const protocol::ApplyUpdates& request) {
    PublishOnExit publish{*this};
    catalogue::Provider& p = provider(request.provider);
    catalogue::ChangeSet changes;
    changes.fieldNames = request.fieldNames;
    changes.maxErrors = request.maxErrors;
    changes.rows.reserve(request.rows.size());
    for (const protocol::ChangeRow& r : request.rows) {
        // Rows are appended in the order sent, so a row index in the result can be matched to the
        // client's own list.
        changes.rows.push_back({changeKind(r.kind), r.original, r.values});
    }
    const catalogue::ApplyResult applied = p.applyUpdates(changes);
    protocol::ApplyResult out;
    // The count is taken from the same list that fills out.failed, so the two agree: two row
    // errors give an errorCount of 2 and two entries.
    out.errorCount = static_cast<std::int32_t>(applied.errors.size());
    for (const catalogue::RowError& e : applied.errors) {
        out.failed.push_back({static_cast<std::int32_t>(e.row), e.kind, e.message});
    }
    return out;
}

}  // namespace kavix::methods
