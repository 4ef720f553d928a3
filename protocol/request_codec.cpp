// Requests (client -> server) on the wire: [kind, sequence, fields...], the kind counted from 1
// in RequestBody's order, the fields as each request's list below gives them. A request from the
// network first passes the decode guard, so that an expensive one is refused before anything is
// built.
#include "protocol/decode_guard.h"
#include "protocol/message_codec.h"
#include "protocol/wire_reader.h"
#include "protocol/wire_writer.h"

namespace kavix::protocol {
namespace wire {

constexpr MessageFamily kRequests{1, "request", "request without kind and sequence", "request kind",
                                  "request has the wrong number of fields"};

void fields(auto& v, Of<Authenticate> auto& m) {
    v(m.user, "user");
    v(m.password, "password");
    v(m.communicationProtocol, "communication protocol");
}
void fields(auto& v, Of<CallMethod> auto& m) {
    v(m.method, "method");
    v(m.inputs, "inputs");
}
void fields(auto& v, Of<GetMethodParameters> auto& m) {
    v(m.method, "method");
}
void fields(auto&, Of<ListProviders> auto&) {}
void fields(auto& v, Of<GetProviderParameters> auto& m) {
    v(m.provider, "provider");
}
void fields(auto& v, Of<ReadProvider> auto& m) {
    v(m.provider, "provider");
    v(m.params, "parameter list");
    v(m.rowCount, "row count", kCountOrNone);
    v(m.resume, "resume flag");
    v(m.commandText, "command text");
}
void fields(auto& v, Of<ExecuteProvider> auto& m) {
    v(m.provider, "provider");
    v(m.params, "parameter list");
    v(m.commandText, "command text");
}
template <>
inline constexpr std::string_view kTupleName<ChangeRow> = "change row";
void fields(auto& v, Of<ChangeRow> auto& m) {
    v(m.kind, "change kind");
    v(m.original, "original values");
    v(m.values, "new values");
}
void fields(auto& v, Of<ApplyUpdates> auto& m) {
    v(m.provider, "provider");
    v(m.fieldNames, "field names");
    v(m.rows, "change rows");
    v(m.maxErrors, "maximum errors");
}
void fields(auto&, Of<Close> auto&) {}

static_assert(kRequests.firstKind + positionOf<RequestBody, Close>() == 9);

}  // namespace wire

Bytes encodeRequest(const Request& request) {
    Bytes out;
    encodeRequestTo(out, request);
    return out;
}

void encodeRequestTo(Bytes& out, const Request& request) {
    wire::Writer(out).message(wire::kRequests, request);
}

Request decodeRequest(ByteView bytes, std::size_t memoryBudget) {
    wire::guarded([&] {
        wire::checkDecodeBudget(bytes, memoryBudget);
        return 0;
    });
    return wire::decodeWhole(bytes,
                             [](wire::Reader& r) { return r.message<Request>(wire::kRequests); });
}

}  // namespace kavix::protocol
