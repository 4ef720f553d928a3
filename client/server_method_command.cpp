/*
 * Runs a remote method through one parameter list that serves both directions. Prepare fetches the
 * list, setInput writes into it, ExecuteUpdate sends its inputs and stores the outputs in it, and
 * resultString reads from it. Values stay there between runs until they are overwritten.
 */
#include "client/server_method_command.h"

#include "common/errors.h"

namespace kavix::client {

void ServerMethodCommand::Prepare() {
    if (CommandType != kServerMethodCommandType) {
        throw Exception("Command type " + CommandType + " is not supported");
    }
    // Replaces the whole list, so inputs set earlier are lost. If the request throws, the old list
    // and prepared_ stay as they were.
    parameters_ = connection_.methodParameters(Text);
    prepared_ = true;
    ++prepareCount_;
}

void ServerMethodCommand::setInput(std::size_t index, Value value) {
    // Before the first Prepare the list is empty, so every index is refused; an InputOutput
    // position is refused too.
    if (index >= parameters_.size() ||
        parameters_[index].direction != protocol::ParamDirection::Input) {
        throw EConvertError(Text + " has no input at position " + std::to_string(index));
    }
    parameters_[index].value = std::move(value);
}

void ServerMethodCommand::ExecuteUpdate() {
    if (!prepared_) Prepare();
    std::vector<Value> inputs;
    for (const protocol::Param& p : parameters_) {
        if (p.direction == protocol::ParamDirection::Input ||
            p.direction == protocol::ParamDirection::InputOutput) {
            // Copied, not moved, so the inputs are still set for the next run.
            inputs.push_back(p.value);
        }
    }
    auto answer = connection_.request(protocol::CallMethod{Text, std::move(inputs)});
    auto* values = std::get_if<protocol::ValueList>(&answer);
    if (!values) throw EProtocolError("The server gave no values for " + Text);
    // The outputs come in the order of the non-input parameters. An answer short of them is
    // refused before anything is taken, so that no call shows a value of an earlier one.
    std::size_t outputs = 0;
    for (const protocol::Param& p : parameters_) {
        // An InputOutput parameter counts here as well as among the inputs: Input, InputOutput and
        // one output send 2 values and need 2 back.
        if (p.direction != protocol::ParamDirection::Input) ++outputs;
    }
    if (values->values.size() < outputs) {
        throw EProtocolError("The server gave " + std::to_string(values->values.size()) +
                             " values for the " + std::to_string(outputs) + " outputs of " + Text);
    }
    std::size_t next = 0;
    for (protocol::Param& p : parameters_) {
        // Uses the same test as the count above, so `next` stays within the answer; surplus values
        // are ignored.
        if (p.direction != protocol::ParamDirection::Input) p.value = values->values[next++];
    }
}

std::string ServerMethodCommand::resultString(std::size_t index) const {
    if (index >= parameters_.size()) {
        throw EConvertError(Text + " has no parameter at position " + std::to_string(index));
    }
    const Value& v = parameters_[index].value;
    if (const auto* s = v.getIf<std::string>()) return *s;
    return v.toText();
}

}  // namespace kavix::client
