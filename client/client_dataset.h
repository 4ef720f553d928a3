#pragma once
// The client side of a provider: a provider connection names the server class whose providers
// a client dataset reads, and the dataset opens a provider by name, sends its parameters, and
// holds the delivered fields and rows, fetched in packets. No Qt: a grid binds to it through a
// model of its own. Used by one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "protocol/messages.h"

namespace kavix::client {

// The providers of one server class, reached over an open client connection.
class DSProviderConnection {
  public:
    DSProviderConnection() = default;
    DSProviderConnection(ClientConnection* connection, std::string serverClassName)
        : SQLConnection(connection), ServerClassName(std::move(serverClassName)) {}

    ClientConnection* SQLConnection = nullptr;  // not owned
    std::string ServerClassName = "TServerMethods1";

    // Throws Exception when no open connection is set.
    ClientConnection& connection() const;
};

class ClientDataSet {
  public:
    explicit ClientDataSet(DSProviderConnection* provider = nullptr) : provider_(provider) {}

    void setRemoteServer(DSProviderConnection* provider) { provider_ = provider; }
    std::string ProviderName;
    // Rows per packet; -1 fetches every row at open.
    std::int64_t PacketRecords = -1;

    // Parameters sent with the next open or execute; empty sends none, so the provider uses
    // the values its statement holds.
    std::vector<protocol::Param>& Params() { return params_; }
    const std::vector<protocol::Param>& Params() const { return params_; }
    void addParam(std::string name, ValueType type, Value value, std::int32_t size = 0);
    // Replaces Params() by the provider's parameter list (names, types, current values).
    void fetchParams();

    // Reads the first packet (or every row). The dataset stays closed when the read fails.
    void Open();
    // Forgets the rows; the field descriptions stay until clearFields().
    void Close();
    bool Active() const { return active_; }
    // Fetches the next packet; false when every row has arrived.
    bool GetNextPacket();
    // Fetches every remaining row.
    void FetchAll();
    bool endOfData() const { return endOfData_; }

    // Executes the provider's statement once with Params().
    void Execute();

    void clearFields() { fields_.clear(); }
    void clearParams() { params_.clear(); }

    const std::vector<protocol::FieldDesc>& Fields() const { return fields_; }
    const std::vector<Row>& Rows() const { return rows_; }
    std::size_t RecordCount() const { return rows_.size(); }
    // Index of the field of that name (case-insensitive), or -1.
    int fieldIndex(std::string_view name) const;

  private:
    std::optional<std::vector<protocol::Param>> paramsToSend() const;
    ClientConnection& connection() const;

    DSProviderConnection* provider_;  // not owned
    std::vector<protocol::Param> params_;
    std::vector<protocol::FieldDesc> fields_;
    std::vector<Row> rows_;
    bool active_ = false;
    bool endOfData_ = true;
};

}  // namespace kavix::client
