/*
 * Turns one client request into one answer: handle() dispatches on the request's type to call(),
 * parameters() or a provider operation of the module, and converts what they throw into an
 * ErrorAnswer. findMethod() and providers() reach the module through module(), which creates it on
 * demand. Failures marked as the client's own are only answered; others go through offerError()
 * first. moduleMutex_ covers changes of the module pointer and its use in cancel(), which comes
 * from another thread.
 */
#include "service/session.h"

#include "common/errors.h"
#include "common/overloaded.h"

namespace kavix::service {
namespace {

// Brings an input to the declared type of its parameter. Types without a case of their own pass
// through unconverted; an input that cannot be converted surfaces as an exception, which call()
// handles.
Value convertInput(const Value& input, ValueType type) {
    switch (type) {
        case ValueType::Int32:
            return Value(input.toInt32());
        case ValueType::Timestamp:
            return Value(input.toTimestamp());
        case ValueType::String:
            // A string is taken as it is; toText() serves the other kinds, such as an integer sent
            // for a String parameter.
            if (const auto* s = input.getIf<std::string>()) return Value(*s);
            return Value(input.toText());
        default:
            return input;
    }
}

}  // namespace

protocol::ErrorAnswer errorAnswer(const std::exception& e) {
    protocol::ErrorAnswer answer{std::string(errorKind(e)), e.what(), {}};
    // Other kinds of error leave sqlState empty.
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&e)) answer.sqlState = db->sqlState();
    return answer;
}

std::string providerNotFoundMessage(std::string_view provider) {
    return "Provider not exported: " + std::string(provider);
}

std::string methodNotFoundMessage(std::string_view method) {
    return std::string(method) + " method not found in the server method list";
}

Session::Session(const TDSServerClass& serverClass, SessionInfo info)
    : serverClass_(serverClass), info_(std::move(info)) {}

Session::~Session() = default;

// Answers null when the server class has no class to instantiate. If createInstance() throws,
// module_ stays null and the next request that needs the module tries again.
SessionModule* Session::module() {
    if (!module_ && serverClass_.hasClass()) {
        auto created = serverClass_.createInstance(info_);
        // Locked only for the pointer's change, so a cancel() from another thread does not wait
        // while the instance is being created.
        std::lock_guard lock(moduleMutex_);
        module_ = std::move(created);
    }
    return module_.get();
}

void Session::release() {
    // Declared before the lock, hence destroyed after it: the module's destructor runs with the
    // mutex already free, and cancel() finds a null pointer instead of waiting for it.
    std::unique_ptr<SessionModule> gone;
    std::lock_guard lock(moduleMutex_);
    gone = std::move(module_);
}

void Session::cancel() noexcept {
    // Held during the module's cancel() too, so release() cannot destroy the module in the middle
    // of that call.
    std::lock_guard lock(moduleMutex_);
    if (module_) module_->cancel();
}

// Splits at the first dot: with class "TMain", "TMain.Echo" looks up "Echo". A missing dot,
// another class, no module and an unknown name all end in the same error. The reference points
// into the module's table, so it must not be used after release().
const RemoteMethod& Session::findMethod(const std::string& qualifiedName) {
    const auto dot = qualifiedName.find('.');
    if (dot != std::string::npos && serverClass_.hasClass() &&
        std::string_view(qualifiedName).substr(0, dot) == serverClass_.className()) {
        if (SessionModule* m = module()) {
            const MethodTable& table = m->methods();
            const auto it = table.find(std::string_view(qualifiedName).substr(dot + 1));
            if (it != table.end()) return it->second;
        }
    }
    throw ClientError<Exception>(methodNotFoundMessage(qualifiedName));
}

protocol::AnswerBody Session::call(const protocol::CallMethod& request) {
    const RemoteMethod& method = findMethod(request.method);
    // Checked first because the loop below indexes method.parameters by the position of the input.
    if (request.inputs.size() != method.parameters.size()) {
        throw ClientError<Exception>(request.method + " takes " +
                                     std::to_string(method.parameters.size()) +
                                     " input values, not " + std::to_string(request.inputs.size()));
    }
    std::vector<Value> inputs;
    inputs.reserve(request.inputs.size());
    try {
        for (std::size_t i = 0; i < request.inputs.size(); ++i) {
            inputs.push_back(convertInput(request.inputs[i], method.parameters[i].type));
        }
    } catch (const EConvertError& e) {
        // Rethrown as the client's fault, so handle() answers it without notifying.
        throw ClientError<EConvertError>(e.what());
    }
    // Outside the try block on purpose: an EConvertError raised by the method itself is not blamed
    // on the client's inputs.
    return protocol::ValueList{{Value(method.invoke(inputs))}};
}

protocol::AnswerBody Session::parameters(const protocol::GetMethodParameters& request) {
    const RemoteMethod& method = findMethod(request.method);
    protocol::ParameterList list;
    for (const auto& p : method.parameters) {
        list.params.push_back({p.name, p.type, 0, protocol::ParamDirection::Input, Value()});
    }
    // The result follows the inputs, so a method with two inputs lists three parameters.
    list.params.push_back(
        {"ReturnParameter", ValueType::String, 0, protocol::ParamDirection::Result, Value()});
    return list;
}

// Only the lack of a module is detected here; whether the module knows the provider is left to its
// own operation, which throws for an unknown name.
SessionModule& Session::providers(const std::string& provider) {
    SessionModule* m = module();
    if (!m) throw ClientError<Exception>(providerNotFoundMessage(provider));
    return *m;
}

void Session::offerError() const noexcept {
    if (!serverClass_.OnError) return;
    try {
        // current_exception() is null outside a catch block, hence the rule that only handlers
        // call this.
        serverClass_.OnError(std::current_exception());
    } catch (...) {
        // The client's answer must not depend on the error notification.
    }
}

protocol::AnswerBody Session::handle(const protocol::RequestBody& request) {
    try {
        // No catch-all lambda here: a new request type without its own case fails to compile.
        return std::visit(
            Overloaded{
                [&](const protocol::CallMethod& r) -> protocol::AnswerBody { return call(r); },
                [&](const protocol::GetMethodParameters& r) -> protocol::AnswerBody {
                    return parameters(r);
                },
                [&](const protocol::ListProviders&) -> protocol::AnswerBody {
                    SessionModule* m = module();
                    // Having no module is not an error for this request; the list is just empty.
                    return protocol::NameList{m ? m->providerNames() : std::vector<std::string>{}};
                },
                [&](const protocol::GetProviderParameters& r) -> protocol::AnswerBody {
                    return protocol::ParameterList{
                        providers(r.provider).providerParameters(r.provider)};
                },
                [&](const protocol::ReadProvider& r) -> protocol::AnswerBody {
                    // Tested before providers(), so a refused read does not create the module.
                    if (r.rowCount == 0) {
                        throw Exception(
                            "A packet read needs a row count of at least 1, or -1 for all rows");
                    }
                    return providers(r.provider).readProvider(r);
                },
                [&](const protocol::ExecuteProvider& r) -> protocol::AnswerBody {
                    return providers(r.provider).executeProvider(r);
                },
                [&](const protocol::ApplyUpdates& r) -> protocol::AnswerBody {
                    return providers(r.provider).applyUpdates(r);
                },
                [&](const protocol::Authenticate&) -> protocol::AnswerBody {
                    throw EProtocolError("The session is already authenticated");
                },
                [&](const protocol::Close&) -> protocol::AnswerBody { return protocol::Goodbye{}; },
            },
            request);
    } catch (const std::exception& e) {
        // The client's own mistakes are its answer alone: nothing for the error notification.
        if (!isClientFault(e)) offerError();
        return errorAnswer(e);
    } catch (...) {
        offerError();
        return protocol::ErrorAnswer{"Exception", "Unknown error", {}};
    }
}

}  // namespace kavix::service
