/*
 * Gathers a provider's rows into one growing list, over a connection borrowed from a
 * DSProviderConnection. Open takes the field descriptions and the first packet with resume false;
 * GetNextPacket and FetchAll ask with resume true and only append rows, so both need an Open that
 * succeeded. active_ and endOfData_ carry that state between calls and turn further reads into
 * no-ops once the data has ended.
 */
#include "client/client_dataset.h"

#include "common/errors.h"

namespace kavix::client {

ClientConnection& DSProviderConnection::connection() const {
    if (!SQLConnection || !SQLConnection->connected()) {
        throw Exception("The provider connection has no open connection");
    }
    return *SQLConnection;
}

ClientConnection& ClientDataSet::connection() const {
    if (!provider_) throw Exception("ClientDataSet: Missing data provider or data packet");
    if (ProviderName.empty())
        throw Exception("ClientDataSet: Missing data provider or data packet");
    return provider_->connection();
}

void ClientDataSet::addParam(std::string name, ValueType type, Value value, std::int32_t size) {
    params_.push_back(
        {std::move(name), type, size, protocol::ParamDirection::Input, std::move(value)});
}

void ClientDataSet::fetchParams() {
    params_ = connection().providerParameters(ProviderName);
}

std::optional<std::vector<protocol::Param>> ClientDataSet::paramsToSend() const {
    if (params_.empty()) return std::nullopt;
    return params_;
}

void ClientDataSet::Open() {
    if (active_) return;
    protocol::ReadProvider request;
    request.provider = ProviderName;
    request.params = paramsToSend();
    // Every negative setting is sent as -1, so -5 also asks for all rows at once.
    request.rowCount = PacketRecords < 0 ? -1 : PacketRecords;
    request.resume = false;
    // The read comes before any member is assigned, so a throw here leaves active_ false and the
    // earlier fields in place.
    protocol::RowSet packet = connection().readProvider(std::move(request));
    fields_ = std::move(packet.fields);
    rows_ = std::move(packet.rows);
    endOfData_ = packet.endOfData;
    active_ = true;
}

// Sends nothing to the server and keeps the parameters; the next Open starts over because it asks
// with resume false.
void ClientDataSet::Close() {
    rows_.clear();
    active_ = false;
    endOfData_ = true;
}

bool ClientDataSet::GetNextPacket() {
    if (!active_ || endOfData_) return false;
    protocol::ReadProvider request;
    request.provider = ProviderName;
    request.rowCount = PacketRecords < 0 ? -1 : PacketRecords;
    // No parameters go with a further packet, so changes to Params() count only from the next Open
    // or Execute.
    request.resume = true;
    protocol::RowSet packet = connection().readProvider(std::move(request));
    for (Row& r : packet.rows) rows_.push_back(std::move(r));
    endOfData_ = packet.endOfData;
    // Moving the rows out one by one leaves packet.rows at its size, so this test still sees what
    // arrived. A last packet of 3 rows gives true, and the next call gives false at the guard.
    return !packet.rows.empty() || !endOfData_;
}

// Each next packet is asked for before the one that came is decoded, so that the server
// prepares it meanwhile.
void ClientDataSet::FetchAll() {
    if (!active_ || endOfData_) return;
    protocol::ReadProvider request;
    request.provider = ProviderName;
    request.rowCount = PacketRecords < 0 ? -1 : PacketRecords;
    request.resume = true;
    // When a later packet fails, the rows appended so far stay and endOfData_ is still false.
    connection().readProviderPackets(std::move(request), [&](protocol::RowSet&& packet) {
        for (Row& r : packet.rows) rows_.push_back(std::move(r));
        endOfData_ = packet.endOfData;
    });
}

void ClientDataSet::Execute() {
    protocol::ExecuteProvider request;
    request.provider = ProviderName;
    request.params = paramsToSend();
    connection().executeProvider(std::move(request));
}

int ClientDataSet::fieldIndex(std::string_view name) const {
    // Folds only a to z, so other bytes must match exactly. Of two fields with the same name the
    // first is found.
    auto upper = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    const std::string wanted = upper(name);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (upper(fields_[i].column.name) == wanted) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kavix::client
