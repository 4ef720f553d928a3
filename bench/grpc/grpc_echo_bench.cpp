// A gRPC C++ unary echo over loopback with the payload of bench_transport, printed as figures
// (lines starting with FIGURE are read by scripts/bench): a round trip, and requests per second
// with 1, 16 and 256 connections (one channel, so one TCP connection, each), all driven from ONE
// client thread through the asynchronous completion-queue API, as bench_transport drives Kavix.
// The peer that Kavix's figures are set beside.
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../measure.h"
#include "echo.grpc.pb.h"

namespace {

using Steady = std::chrono::steady_clock;
const std::string kPayload(64, 'p');

using kavix::bench::secondsSince;

class EchoService final : public kavixbench::Echo::Service {
    grpc::Status Echo(grpc::ServerContext*, const kavixbench::EchoText* in,
                      kavixbench::EchoText* out) override {
        out->set_text(in->text());
        return grpc::Status::OK;
    }
};

struct Server {
    EchoService service;
    std::unique_ptr<grpc::Server> server;
    int port = 0;
    Server() {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
    }
};

// A channel of its own: a distinct argument keeps gRPC from sharing one TCP connection.
std::unique_ptr<kavixbench::Echo::Stub> connect(int port, int id) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    args.SetInt("kavix.bench.channel", id);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                             grpc::InsecureChannelCredentials(), args);
    return kavixbench::Echo::NewStub(channel);
}

bool call(kavixbench::Echo::Stub& stub) {
    grpc::ClientContext context;
    kavixbench::EchoText in, out;
    in.set_text(kPayload);
    return stub.Echo(&context, in, &out).ok() && out.text().size() == kPayload.size();
}

void roundTrip(const Server& server) {
    auto stub = connect(server.port, -1);
    call(*stub);
    std::vector<double> rounds;
    for (int round = 0; round < 100; ++round) {
        const auto start = Steady::now();
        for (int i = 0; i < 40; ++i) {
            if (!call(*stub)) throw std::runtime_error("call failed");
        }
        rounds.push_back(secondsSince(start) / 40 * 1e6);
    }
    std::nth_element(rounds.begin(), rounds.begin() + 50, rounds.end());
    std::printf("gRPC round trip, median of 100 rounds of 40: %.1f µs\n", rounds[50]);
    std::printf("FIGURE grpc_roundtrip_us %.2f\n", rounds[50]);
}

// One call in flight per channel; its tag is the call.
struct AsyncCall {
    kavixbench::Echo::Stub* stub = nullptr;
    std::unique_ptr<grpc::ClientContext> context;
    kavixbench::EchoText request, reply;
    grpc::Status status;
    std::unique_ptr<grpc::ClientAsyncResponseReader<kavixbench::EchoText>> reader;

    void start(grpc::CompletionQueue& queue) {
        context = std::make_unique<grpc::ClientContext>();
        reply.Clear();
        reader = stub->PrepareAsyncEcho(context.get(), request, &queue);
        reader->StartCall();
        reader->Finish(&reply, &status, this);
    }
};

void requestsPerSecond(const Server& server, int connections) {
    std::vector<std::unique_ptr<kavixbench::Echo::Stub>> stubs;
    for (int i = 0; i < connections; ++i) {
        stubs.push_back(connect(server.port, i));
        call(*stubs.back());  // connected before timing starts
    }
    grpc::CompletionQueue queue;
    std::vector<AsyncCall> calls(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        calls[static_cast<std::size_t>(i)].stub = stubs[static_cast<std::size_t>(i)].get();
        calls[static_cast<std::size_t>(i)].request.set_text(kPayload);
        calls[static_cast<std::size_t>(i)].start(queue);
    }
    long answered = 0;
    const auto run = [&](double seconds) {
        const auto start = Steady::now();
        while (secondsSince(start) < seconds) {
            void* tag = nullptr;
            bool ok = false;
            const auto next = queue.AsyncNext(
                &tag, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
            if (next != grpc::CompletionQueue::GOT_EVENT) continue;
            auto* c = static_cast<AsyncCall*>(tag);
            if (!ok || !c->status.ok() || c->reply.text().size() != kPayload.size())
                throw std::runtime_error("call failed");
            ++answered;
            c->start(queue);
        }
    };
    run(0.5);
    // gRPC's own client threads (its pollers and timers) count as the server's here.
    const auto load = kavix::bench::measureLoad(run, answered, 3.0);
    std::printf(
        "gRPC requests/s, %3d connection(s), one client thread: %9.0f (CPU other than the client "
        "thread %.1f µs and client thread %.1f µs per request)\n",
        connections, load.perSecond, load.otherCpuUs, load.clientCpuUs);
    std::printf("FIGURE grpc_requests_per_s_%d %.0f\n", connections, load.perSecond);
    // Let every call in flight finish before the queue and the calls go.
    queue.Shutdown();
    int pending = connections;
    void* tag = nullptr;
    bool ok = false;
    while (pending > 0 && queue.Next(&tag, &ok)) --pending;
}

}  // namespace

int main() {
    try {
        Server server;
        roundTrip(server);
        for (const int connections : {1, 16, 256}) requestsPerSecond(server, connections);
        server.server->Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
