// Throughput of the transport filters. Messages are either text-like rows (what the providers
// send, compressible) or random bytes (photos: already compressed). Run: build/.../bench_filters
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "protocol/filter.h"
#include "protocol/format.h"
#include "protocol/pc1.h"

namespace kavix::protocol {
namespace {

// Times the cipher, the compressor and the two filter chains built from the standard filters, each
// over the same six combinations of size and content. A benchmark gets its message from the sample
// function, builds its filter objects once before the timed loop, and reports bytes of plain
// message per second. The sizes function registers the argument pairs that sample later reads back
// from the state, so the two must agree on their order. Output is not checked for correctness,
// only kept from being optimised away.
constexpr std::string_view kKey = "0123456789abcdef";
// 67,108,864 bytes, 64 times the largest sample, so no message here comes near it.
constexpr std::size_t kMax = 64 * 1024 * 1024;

Bytes rows(std::size_t n) {
    static constexpr std::string_view kRow =
        "1042|SMITH               |JOHN|2019-07-22 14:05:09|Team 7|Passed.\n";
    Bytes out(n);
    // The shift added to the text changes every 997 bytes: 0 for bytes 0 to 996, 1 from 997, 2
    // from 1994, then 0 again from 2991. The data stays compressible without being one row
    // repeated exactly.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(kRow[i % kRow.size()] + (i / 997) % 3);
    return out;
}

Bytes noise(std::size_t n) {
    // The fixed seed gives the same bytes in every run, so runs can be compared.
    std::mt19937 gen(7);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

Bytes sample(const benchmark::State& state) {
    // Argument 0 is the size in bytes; argument 1 picks the content, 0 for rows and 1 for noise.
    return state.range(1) ? noise(state.range(0)) : rows(state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1}) {
        for (std::int64_t n : {4 * 1024, 64 * 1024, 1024 * 1024}) b->Args({n, kind});
    }
    b->ArgNames({"bytes", "random"});
}

void BM_Pc1Encrypt(benchmark::State& state) {
    Bytes data = sample(state);
    Pc1Cipher cipher(kKey);
    // Buffer and cipher are reused, so a pass starts from whatever the last one left in them.
    for (auto _ : state) {
        cipher.encrypt(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Pc1Encrypt)->Apply(sizes);

void BM_Pc1Decrypt(benchmark::State& state) {
    // These bytes were never enciphered; the deciphered result has no meaning and only its cost
    // counts.
    Bytes data = sample(state);
    Pc1Cipher cipher(kKey);
    for (auto _ : state) {
        cipher.decrypt(data);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Pc1Decrypt)->Apply(sizes);

void BM_ZlibEncode(benchmark::State& state) {
    const Bytes data = sample(state);
    ZlibFilter zlib(kDefaultCompressMoreThan, kMax);
    std::size_t out = 0;
    for (auto _ : state) {
        Bytes packed = zlib.encode(data);
        out = packed.size();
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    // Packed size over plain size: 1,024 bytes from 4,096 would show as 0.25, and smaller is
    // better.
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(data.size());
}
BENCHMARK(BM_ZlibEncode)->Apply(sizes);

void BM_ZlibDecode(benchmark::State& state) {
    const Bytes data = sample(state);
    ZlibFilter zlib(kDefaultCompressMoreThan, kMax);
    const Bytes packed = zlib.encode(data);
    for (auto _ : state) {
        Bytes back = zlib.decode(packed);
        benchmark::DoNotOptimize(back.data());
    }
    // Counts the unpacked bytes, not the packed input, so the figure compares directly with
    // encoding.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ZlibDecode)->Apply(sizes);

// The whole outgoing chain (compress, then encipher) and the incoming one, per message byte.
void BM_ChainSend(benchmark::State& state) {
    const Bytes data = sample(state);
    auto chain = FilterChain::build(FilterChain::Direction::Send, standardFilters(),
                                    {std::string(kKey)}, kMax);
    for (auto _ : state) {
        Bytes wire = chain.process(data);
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ChainSend)->Apply(sizes);

void BM_ChainReceive(benchmark::State& state) {
    const Bytes data = sample(state);
    // Both streams advance in step: every iteration enciphers one copy and deciphers it.
    auto send = FilterChain::build(FilterChain::Direction::Send, standardFilters(),
                                   {std::string(kKey)}, kMax);
    auto receive = FilterChain::build(FilterChain::Direction::Receive, standardFilters(),
                                      {std::string(kKey)}, kMax);
    for (auto _ : state) {
        // Enciphering must happen inside the loop but is not what is measured, so the clock stops
        // for it.
        state.PauseTiming();
        Bytes wire = send.process(data);
        state.ResumeTiming();
        Bytes back = receive.process(std::move(wire));
        benchmark::DoNotOptimize(back.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ChainReceive)->Apply(sizes);

}  // namespace
}  // namespace kavix::protocol
