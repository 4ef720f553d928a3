// The remote service over loopback: a small request's round trip beside a plain TCP ping-pong
// of the same size, and requests per second with 1, 16 and 256 connections.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <asio.hpp>
#include <memory>
#include <thread>

#include "client/client_connection.h"
#include "common/clock.h"
#include "common/network_range.h"
#include "common/settings.h"
#include "protocol/message_codec.h"
#include "service/server_container.h"

namespace {

using namespace kavix;

constexpr const char* kUser = "AbcdefghijKLMNOPqrst";
constexpr const char* kPassword = "AbcdefghijKLMNOPqrstuvwx";
constexpr const char* kKey = "Key0123456789abc";
const std::string kPayload(64, 'p');

class EchoModule final : public service::SessionModule {
  public:
    EchoModule() {
        methods_["Echo"] = {{{"text", ValueType::String}},
                            [](const std::vector<Value>& in) { return in[0].get<std::string>(); }};
    }
    const service::MethodTable& methods() const override { return methods_; }
    std::vector<std::string> providerNames() const override { return {}; }
    std::vector<protocol::Param> providerParameters(std::string_view) override { return {}; }
    protocol::RowSet readProvider(const protocol::ReadProvider&) override { return {}; }
    protocol::ExecuteResult executeProvider(const protocol::ExecuteProvider&) override {
        return {};
    }
    protocol::ApplyResult applyUpdates(const protocol::ApplyUpdates&) override { return {}; }

  private:
    service::MethodTable methods_;
};

struct Server {
    Settings settings;
    SystemClock clock;
    std::unique_ptr<service::TServerContainer1> container;

    Server() {
        settings.transportUser = kUser;
        settings.transportPassword = kPassword;
        settings.transportCipherKey = kKey;
        settings.port = 0;
        settings.authenticationLogFolder = std::filesystem::temp_directory_path();
        settings.throttleExemptNetworks = {
            *NetworkRange::parse("127.0.0.0/8")};  // every client is local
        container = std::make_unique<service::TServerContainer1>(
            settings, clock, [](const std::string&) {},
            [](const service::SessionInfo&) { return std::make_unique<EchoModule>(); });
        container->DSServer1().Start();
    }
    client::ConnectionOptions options() const {
        client::ConnectionOptions o;
        o.port = container->DSTCPServerTransport1().boundPort();
        o.user = kUser;
        o.password = kPassword;
        o.cipherKey = kKey;
        return o;
    }
};

Server& server() {
    static Server s;
    return s;
}

// A plain TCP echo of fixed-size messages, one thread per connection.
struct PlainEcho {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor{context, {asio::ip::make_address("127.0.0.1"), 0}};
    std::size_t size;
    std::thread thread;

    explicit PlainEcho(std::size_t messageSize) : size(messageSize) {
        thread = std::thread([this] {
            for (;;) {
                asio::ip::tcp::socket socket(context);
                std::error_code ec;
                acceptor.accept(socket, ec);
                if (ec) return;
                std::thread([this, s = std::move(socket)]() mutable {
                    s.set_option(asio::ip::tcp::no_delay(true));
                    std::vector<char> buffer(size);
                    std::error_code e;
                    while (asio::read(s, asio::buffer(buffer), e) == size && !e) {
                        asio::write(s, asio::buffer(buffer), e);
                        if (e) return;
                    }
                }).detach();
            }
        });
        thread.detach();
    }
};

std::size_t requestFrameSize() {
    return protocol::encodeRequest(
               {1, protocol::CallMethod{"TServerMethods1.Echo", {Value(kPayload)}}})
               .size() +
           5;
}

void BM_RoundTripKavix(benchmark::State& state) {
    client::ClientConnection c;
    c.open(server().options());
    for (auto _ : state)
        benchmark::DoNotOptimize(c.callMethod("TServerMethods1.Echo", {Value(kPayload)}));
    state.counters["frame_bytes"] = static_cast<double>(requestFrameSize());
}
BENCHMARK(BM_RoundTripKavix)->UseRealTime();

void BM_RoundTripPlainTcp(benchmark::State& state) {
    static PlainEcho echo(requestFrameSize());
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect(echo.acceptor.local_endpoint());
    socket.set_option(asio::ip::tcp::no_delay(true));
    std::vector<char> buffer(echo.size, 'x');
    for (auto _ : state) {
        asio::write(socket, asio::buffer(buffer));
        asio::read(socket, asio::buffer(buffer));
    }
    state.counters["frame_bytes"] = static_cast<double>(echo.size);
}
BENCHMARK(BM_RoundTripPlainTcp)->UseRealTime();

// Every benchmark thread has its own connection, opened before timing starts.
void BM_RequestsPerSecond(benchmark::State& state) {
    client::ClientConnection c;
    c.open(server().options());
    for (auto _ : state)
        benchmark::DoNotOptimize(c.callMethod("TServerMethods1.Echo", {Value(kPayload)}));
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestsPerSecond)->Threads(1)->Threads(16)->Threads(256)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
