/*
 * Gives server tests a session module with remote methods that echo, add, fail, fill or block on
 * request, and one read-only provider whose row count is its parameter. Modules from one factory
 * share the caller's ModuleCounters, whose mutex and condition variable let a test follow them
 * being created, blocked and released. A blocked call ends when the gate opens or another thread
 * cancels its module. The provider's value persists between calls: a read may set it, and later
 * reads, executes and parameter listings use it.
 */
#include "test_session_module.h"

#include <cstdio>
#include <stdexcept>

#include "common/errors.h"

namespace kavix::testing {
namespace {

using service::MethodTable;
using service::RemoteMethod;

// The value n_ is used without a lock, so provider calls on one module must not overlap; cancel()
// locks and may come from another thread.
class TestSessionModule final : public service::SessionModule {
  public:
    explicit TestSessionModule(ModuleCounters& counters) : counters_(counters) {
        std::lock_guard lock(counters_.mutex);
        instance_ = ++counters_.created;
        counters_.changed.notify_all();

        methods_["Echo"] = {{{"text", ValueType::String}},
                            [](const std::vector<Value>& in) { return in[0].get<std::string>(); }};
        methods_["Add"] = {{{"a", ValueType::Int32}, {"b", ValueType::Int32}},
                           [](const std::vector<Value>& in) {
                               // Widened before adding, so 2147483647 + 1 gives 2147483648 instead
                               // of overflowing.
                               return std::to_string(std::int64_t{in[0].get<std::int32_t>()} +
                                                     in[1].get<std::int32_t>());
                           }};
        methods_["Instance"] = {
            {}, [this](const std::vector<Value>&) { return std::to_string(instance_); }};
        methods_["Fail"] = {{{"kind", ValueType::String}, {"message", ValueType::String}},
                            [](const std::vector<Value>& in) -> std::string {
                                const auto& kind = in[0].get<std::string>();
                                const auto& message = in[1].get<std::string>();
                                // Any kind other than the two named ends as a plain runtime_error.
                                if (kind == "EDatabaseError")
                                    throw EDatabaseError(message, "42704");
                                if (kind == "EConvertError") throw EConvertError(message);
                                throw std::runtime_error(message);
                            }};
        methods_["Day"] = {{{"when", ValueType::Timestamp}}, [](const std::vector<Value>& in) {
                               const Date d = in[0].get<Timestamp>().date;
                               char text[16];
                               std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month,
                                             d.day);
                               return std::string(text);
                           }};
        methods_["Noise"] = {{{"size", ValueType::Int32}}, [](const std::vector<Value>& in) {
                                 std::string text(
                                     static_cast<std::size_t>(in[0].get<std::int32_t>()), ' ');
                                 // The fixed seed makes the text repeatable: a shorter size yields
                                 // the beginning of a longer one. It must not be 0, which these
                                 // shifts would keep at 0 for good.
                                 std::uint32_t x = 2463534242u;
                                 for (auto& ch : text) {
                                     x ^= x << 13;
                                     x ^= x >> 17;
                                     x ^= x << 5;
                                     ch = static_cast<char>('0' + x % 64);
                                 }
                                 return text;
                             }};
        methods_["Block"] = {{}, [this](const std::vector<Value>&) {
                                 std::unique_lock lock(counters_.mutex);
                                 ++counters_.blocked;
                                 counters_.changed.notify_all();
                                 // Waiting frees the mutex, so the gate can open or cancel() can
                                 // run meanwhile. If either has already happened, the call does
                                 // not wait.
                                 counters_.changed.wait(
                                     lock, [&] { return counters_.gateOpen || cancelled_; });
                                 --counters_.blocked;
                                 // An open gate wins over a cancel. The cancelled flag is not
                                 // reset, so with the gate closed later Block calls on this module
                                 // throw at once.
                                 if (!counters_.gateOpen)
                                     throw EDatabaseError("Processing was cancelled", "57014");
                                 return std::string("Released.");
                             }};
    }

    ~TestSessionModule() override {
        std::lock_guard lock(counters_.mutex);
        ++counters_.released;
        counters_.changed.notify_all();
    }

    const MethodTable& methods() const override { return methods_; }

    void cancel() noexcept override {
        // Setting the flag under the mutex keeps the wake-up from slipping in between a waiter's
        // check and its sleep. Other modules' waiters wake too, find their own flag unset and wait
        // on.
        std::lock_guard lock(counters_.mutex);
        cancelled_ = true;
        counters_.changed.notify_all();
    }

    std::vector<std::string> providerNames() const override { return {"DSP_Test"}; }

    std::vector<protocol::Param> providerParameters(std::string_view provider) override {
        check(provider);
        return {{"N", ValueType::Int32, 0, protocol::ParamDirection::Input, Value(n_)}};
    }

    protocol::RowSet readProvider(const protocol::ReadProvider& request) override {
        check(request.provider);
        // Both refusals come before n_ changes, so a refused read leaves the old value.
        refuseCommandText(request.commandText);
        // Only the first parameter counts, whatever its name; without one the previous value
        // stays.
        if (request.params && !request.params->empty())
            n_ = request.params->front().value.toInt32();
        protocol::RowSet rows;
        rows.fields = {{{"N", SqlType::Integer, 0, 0, false}, true, false},
                       {{"TEXT", SqlType::Varchar, 20, 0, true}, false, false}};
        // N repeats the total, not the row's number: 2 gives (2, "row 1") and (2, "row 2"). At 0
        // the fields come back without rows.
        for (std::int32_t i = 1; i <= n_; ++i)
            rows.rows.push_back({Value(n_), Value("row " + std::to_string(i))});
        return rows;
    }

    protocol::ExecuteResult executeProvider(const protocol::ExecuteProvider& request) override {
        check(request.provider);
        refuseCommandText(request.commandText);
        return {n_};
    }

    protocol::ApplyResult applyUpdates(const protocol::ApplyUpdates& request) override {
        check(request.provider);
        throw Exception("Cannot apply updates to a ReadOnly provider");
    }

  private:
    // As the catalogue's providers do: the session passes statement texts on to its module.
    static void refuseCommandText(const std::optional<std::string>& text) {
        // Even an empty text is refused; only an absent one passes.
        if (text) throw EDatabaseError("CommandText changes are not allowed");
    }
    static void check(std::string_view provider) {
        if (provider != "DSP_Test")
            throw Exception("Provider not exported: " + std::string(provider));
    }

    ModuleCounters& counters_;
    int instance_ = 0;
    bool cancelled_ = false;  // guarded by counters_.mutex
    std::int32_t n_ = 0;
    MethodTable methods_;
};

}  // namespace

// The factory and its modules keep a reference to the counters, which must outlive them, as the
// module's destructor still locks the mutex.
service::SessionModuleFactory testModuleFactory(ModuleCounters& counters) {
    return [&counters](const service::SessionInfo&) {
        return std::make_unique<TestSessionModule>(counters);
    };
}

}  // namespace kavix::testing
