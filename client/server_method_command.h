#pragma once
// A command that runs one remote method of the server class ("DataSnap.ServerMethod"): prepared
// once (the server's parameter list: inputs in order, then the result), then executed with new
// input values any number of times. Used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "protocol/messages.h"

namespace kavix::client {

inline constexpr const char* kServerMethodCommandType = "DataSnap.ServerMethod";

class ServerMethodCommand {
  public:
    // `connection` must outlive the command.
    explicit ServerMethodCommand(ClientConnection& connection) : connection_(connection) {}

    std::string CommandType = kServerMethodCommandType;
    std::string Text;  // "TServerMethods1.<method>"

    // Asks the server for the method's parameter list.
    void Prepare();
    bool prepared() const { return prepared_; }
    int prepareCount() const { return prepareCount_; }

    // The parameter list of the last Prepare; values as last set or returned.
    const std::vector<protocol::Param>& Parameters() const { return parameters_; }
    // Sets the input at `index` (EConvertError when there is no input at that position).
    void setInput(std::size_t index, Value value);
    // Runs the method with the current inputs; returns no rows. Failures throw the server's
    // error (RemoteError) or the connection's; an answer without a value for every output
    // throws EProtocolError and leaves the outputs as they were.
    void ExecuteUpdate();
    // The result's value as a string (the parameter at `index`, which must be the result).
    std::string resultString(std::size_t index) const;

  private:
    ClientConnection& connection_;
    std::vector<protocol::Param> parameters_;
    bool prepared_ = false;
    int prepareCount_ = 0;
};

}  // namespace kavix::client
