// What the status listener costs: the hooks that every request passes (the connection table and
// the counters), and rendering /metrics and the status page with many sessions open.
#include <benchmark/benchmark.h>

#include <thread>

#include "service/status_board.h"
#include "status/history.h"
#include "status/metrics_text.h"
#include "status/status_page.h"

namespace {

using namespace kavix;

status::StatusSources sourcesOf(const Settings& settings, const service::StatusBoard& board) {
    return {settings, board, nullptr, nullptr, "kavixd", "1.0", {}};
}

// One request's hooks: the row's start and end and the counters, from several threads at once.
void RequestHooks(benchmark::State& state) {
    static service::StatusBoard board;
    const auto id =
        board.open("127.0.0.1", static_cast<std::uint16_t>(40000 + state.thread_index()));
    const service::RequestSummary summary{service::RequestKind::MethodCall, "TServerMethods1.X"};
    for (auto _ : state) {
        board.requestStarted(id, summary);
        board.requestEnded(id);
        board.metrics.countRequest(summary.kind, true, std::chrono::microseconds(300));
    }
    board.closed(id);
}
BENCHMARK(RequestHooks)->Threads(1)->Threads(8)->UseRealTime();

void Render(benchmark::State& state, bool page) {
    Settings settings;
    service::StatusBoard board;
    for (int i = 0; i < state.range(0); ++i) {
        const auto id =
            board.open("10.0.0." + std::to_string(i % 250), static_cast<std::uint16_t>(i));
        board.signedIn(id, "AbcdefghijKLMNOPqrst");
        board.requestStarted(id, {service::RequestKind::ProviderRead, "DSP_0005_MainMenuStats"});
        // Each with its module's report, as in kavixd.
        service::ModuleReport report;
        report.serviceConnected = true;
        report.serviceDatabase = "DEMOA";
        report.serviceUser = "demosvc";
        report.signIn.session_database = "DEMOA";
        report.signIn.session_username = "GROWER";
        report.lastActivity = "MainMenuStats(GROWER,2019-Jul-22)";
        service::SessionRowHandle(board, id).attach(std::move(report));
    }
    status::History history;
    for (int i = 0; i < 720; ++i) history.add(status::pointOf(board.metrics));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = page ? status::statusPage(sourcesOf(settings, board), history, "x")
                                      : status::metricsText(sourcesOf(settings, board));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
void Metrics(benchmark::State& state) {
    Render(state, false);
}
void Page(benchmark::State& state) {
    Render(state, true);
}
BENCHMARK(Metrics)->Arg(3)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(Page)->Arg(3)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
