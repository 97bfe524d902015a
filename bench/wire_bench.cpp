#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "paths.h"
#include "config/config.h"
#include "p2p/framing.h"
#include "p2p/wire.h"
#include "support/files.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

// A chain message of 500 blocks, each a coinbase and one signed payment:
// the largest thing peers exchange in the ordinary course of a sync.
const WireMessage& chain_message() {
    static const WireMessage message = [] {
        const std::filesystem::path source = bench::source_dir();
        static Config config = *parse_config_text(*testing::read_file(source / "config" / "regtest.toml"));
        config.consensus.coinbase_maturity = 1;
        auto chain = *SyntheticChain::start(config);
        const Address payee{config.network.address_prefix, Hash20{}};
        (void)*chain.add_block();
        for (int i = 2; i < 500; ++i) {
            const Block& prev = chain.state().blocks.back();
            const Transaction pay = *chain.pay(outpoint_of(prev.transactions[0], 0), payee, {100000}, 1000);
            (void)*chain.add_block({pay});
        }
        return WireMessage(msg::Chain{0, chain.state().blocks});
    }();
    return message;
}

// A page's line written, then read, by one thread or across the cores (as
// a node answers a page request and a catch-up reads the answer); timed on
// the wall clock, which is what the peer waits.
template <class Encode>
void encode_chain_line(benchmark::State& state, Encode encode) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string line = encode(chain_message());
        bytes = line.size();
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

template <class Decode>
void decode_chain_line(benchmark::State& state, Decode decode) {
    const std::string line = encode_wire_message(chain_message()) + "\n";
    for (auto _ : state) {
        auto message = decode(line);
        if (!message) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(line.size() * state.iterations()));
}

void BM_WireEncodeChain(benchmark::State& state) {
    encode_chain_line(state, [](const WireMessage& m) { return encode_wire_message(m); });
}
BENCHMARK(BM_WireEncodeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WireEncodeChainAcrossCores(benchmark::State& state) {
    encode_chain_line(state, [](const WireMessage& m) { return encode_wire_line(m); });
}
BENCHMARK(BM_WireEncodeChainAcrossCores)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WireDecodeChain(benchmark::State& state) {
    decode_chain_line(state, [](std::string_view line) { return decode_wire_message(line); });
}
BENCHMARK(BM_WireDecodeChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WireDecodeChainAcrossCores(benchmark::State& state) {
    decode_chain_line(state, [](std::string_view line) { return decode_wire_message_across_cores(line); });
}
BENCHMARK(BM_WireDecodeChainAcrossCores)->Unit(benchmark::kMillisecond)->UseRealTime();

// 40 lines through the line reader, fed in receives of the reader's buffer
// size as a socket would deliver them: framing on top of decoding.
void BM_WireReadBufferedLines(benchmark::State& state) {
    std::string stream;
    for (int i = 0; i < 40; ++i) stream += encode_wire_message(chain_message()) + "\n";
    for (auto _ : state) {
        std::size_t at = 0;
        LineReader reader([&](char* buffer, std::size_t size) -> Result<std::size_t> {
            const std::size_t n = std::min(size, stream.size() - at);
            std::memcpy(buffer, stream.data() + at, n);
            at += n;
            return n;
        });
        for (int i = 0; i < 40; ++i) {
            auto message = read_wire_message(reader, 64u << 20);
            if (!message) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
}
BENCHMARK(BM_WireReadBufferedLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vove
