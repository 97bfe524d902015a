// What a user waits for when a command changes a long chain: `send` (one
// input) and `mine 1` as vove processes on a 20,000-block chain from
// tools/gen_chain, each beside its references in the same run, alternated:
//   - `validate` (the full replay) and `info` (an open from the validated
//     snapshot, as every command that finds one current does);
//   - writing the same chain.json with `dd ... conv=fsync` (the disk's floor
//     for a save), and info plus that write (the floor of a command that opens
//     and saves);
//   - the peak memory of send and mine against validate's (tools/peak_rss).
// Counters: send_vs_validate (target at most 1.0), send_vs_floor (at most 1.5
// when validate has become faster than that), mine_vs_validate (at most 0.8),
// mine_vs_floor (at most 1.5), mine_vs_dd (at most 2), send_peak_vs_validate
// and mine_peak_vs_validate (at most 2). The wallet holds the chain's miner
// key, so `send` selects one of its coinbases. Each iteration is a pair:
// this build's send and mine (the subjects) and their references
// (validate, info, the dd), the subjects first in every other pair; each
// ratio is the median of the pairs' own ratios, with its noise band
// ("_lo", "_hi" and "_cover": bench/timing.h), and each command's median
// time stands beside them.
//
//   vove_bench --benchmark_filter=SendAndMine   (vove, gen_chain, peak_rss built beside it)
//
// VOVE_BENCH_VOVE names another vove executable to run instead (an older
// build, for before/after figures on the same machine). VOVE_BENCH_VOVE_BEFORE
// names one to run beside it in the same pairs, on the subjects' other side
// (the three in one order, then in the reverse one): its send and mine are
// reported too (send_before_s, mine_before_s) with the pair ratios
// send_vs_before and mine_vs_before.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "commands/config_checks.h"
#include "ledger/address.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "node_processes.h"
#include "timing.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/temp_dirs.h"
#include "util/text.h"
#include "wallet/wallet_file.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace bench;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path vove_binary() {
    if (const char* other = std::getenv("VOVE_BENCH_VOVE")) return other;
    return build_dir() / "vove";
}

std::optional<fs::path> before_binary() {
    if (const char* before = std::getenv("VOVE_BENCH_VOVE_BEFORE")) return fs::path(before);
    return std::nullopt;
}

// Runs a shell command in `dir`, its output discarded; its wall time in
// seconds, none when it failed.
std::optional<double> timed(const fs::path& dir, const std::string& command) {
    const std::string line = "cd " + quoted(dir) + " && " + command + " > /dev/null 2> last-err.txt";
    const auto begin = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Peak resident KiB of one vove run, through tools/peak_rss.
std::optional<double> peak_kib(const fs::path& dir, const std::string& args) {
    const std::string line = "cd " + quoted(dir) + " && ZAV_ALLOW_PLAINTEXT_WALLET=1 " +
                             quoted(build_dir() / "peak_rss") + " " + quoted(vove_binary()) +
                             " --config node.toml " + args + " 2> /dev/null";
    std::FILE* out = ::popen(line.c_str(), "r");
    if (out == nullptr) return std::nullopt;
    long kib = 0;
    const bool read = std::fscanf(out, "%ld", &kib) == 1;
    if (::pclose(out) != 0 || !read) return std::nullopt;
    return static_cast<double>(kib);
}

// The wallet of the synthetic chain's miner (tools/gen_chain pays every
// coinbase to it).
void write_miner_wallet(const Config& config) {
    const std::string_view seed = "synthetic chain miner";
    const Hash32 raw = sha256(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()));
    const SecretKey secret = *secret_key_from_bytes(raw);
    const auto pub = derive_compressed_public_key(secret);
    WalletFile wallet;
    wallet.network = config.network.name;
    WalletKey key;
    key.address = format_address(Address{config.network.address_prefix, hash160(pub)});
    key.public_key_hex = encode_hex(pub);
    key.secret_key_hex = encode_hex(secret.bytes);
    key.label = "miner";
    wallet.keys.push_back(key);
    wallet.default_index = 0;
    (void)save_wallet(config, wallet);
}

void BM_SendAndMineOnAValidatedChain20k(benchmark::State& state) {
    const fs::path root = testing::temp_dir_removed_at_exit("vove-write-path-bench");
    const fs::path dir = root / "node";
    const std::string config_path = write_node(dir, free_port(), "");
    // A lone node: no catch-up before or after a send.
    {
        std::string text = *testing::read_file(config_path);
        const std::size_t at = text.find("[p2p]\nenabled = true");
        text.replace(at, 20, "[p2p]\nenabled = false");
        std::ofstream(config_path) << text;
    }
    if (!generate_chain(dir, 20000)) {
        state.SkipWithError("gen_chain failed");
        return;
    }
    const Config config = *load_config(config_path);
    write_miner_wallet(config);
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const std::string payee = format_address(Address{config.network.address_prefix, payee_hash});
    const std::string vove = "ZAV_ALLOW_PLAINTEXT_WALLET=1 " + quoted(vove_binary()) + " --config node.toml ";
    const fs::path chain = fs::path(config.node.data_dir) / "chain.json";
    const std::string dd = "dd if=" + quoted(chain) + " of=dd-copy.json bs=4M conv=fsync status=none";
    // The first command after gen_chain replays and leaves the snapshot
    // every later one finds; a user's chain has one after any command.
    if (!timed(dir, vove + "validate") || !timed(dir, vove + "info")) {
        state.SkipWithError("the chain did not open");
        return;
    }
    const auto before = before_binary();
    const std::string vove_before =
        before ? "ZAV_ALLOW_PLAINTEXT_WALLET=1 " + quoted(*before) + " --config node.toml " : "";
    if (!even_pairs(state)) return;
    std::vector<double> validate, info, send, mine, dd_write, send_before, mine_before;
    std::vector<double> send_vs_validate, send_vs_floor, mine_vs_validate, mine_vs_floor, mine_vs_dd, send_vs_before,
        mine_vs_before;
    std::size_t pair = 0;
    for (auto _ : state) {
        std::optional<double> v, i, s, d, m, sb, mb;
        // Send, then mine, so that the mine takes the payment in.
        const auto subjects = [&] {
            s = timed(dir, vove + "send " + payee + " 1");
            m = timed(dir, vove + "mine 1");
        };
        const auto references = [&] {
            v = timed(dir, vove + "validate");
            i = timed(dir, vove + "info");
            d = timed(dir, dd);
        };
        const auto earlier = [&] {
            if (!before) return;
            sb = timed(dir, vove_before + "send " + payee + " 1");
            mb = timed(dir, vove_before + "mine 1");
        };
        // The three in turn, the order reversed every other pair: each runs
        // before either other as often as after it.
        if (pair++ % 2 == 0) {
            subjects();
            references();
            earlier();
        } else {
            earlier();
            references();
            subjects();
        }
        if (!v || !i || !s || !d || !m) {
            state.SkipWithError(("a command failed: " + testing::read_file(dir / "last-err.txt").value_or("")).c_str());
            return;
        }
        if (before && (!sb || !mb)) {
            state.SkipWithError("the earlier build's command failed");
            return;
        }
        validate.push_back(*v);
        info.push_back(*i);
        send.push_back(*s);
        dd_write.push_back(*d);
        mine.push_back(*m);
        send_vs_validate.push_back(*s / *v);
        send_vs_floor.push_back(*s / (*i + *d));
        mine_vs_validate.push_back(*m / *v);
        mine_vs_floor.push_back(*m / (*i + *d));
        mine_vs_dd.push_back(*m / *d);
        if (before) {
            send_before.push_back(*sb);
            mine_before.push_back(*mb);
            send_vs_before.push_back(*s / *sb);
            mine_vs_before.push_back(*m / *mb);
        }
        state.SetIterationTime(*s);
    }
    // Peak memory, once each (it does not vary from run to run).
    const auto vp = peak_kib(dir, "validate");
    const auto sp = peak_kib(dir, "send " + payee + " 1");
    const auto mp = peak_kib(dir, "mine 1");
    if (!vp || !sp || !mp) {
        state.SkipWithError("peak_rss failed");
        return;
    }
    state.counters["validate_s"] = median(validate);
    state.counters["info_s"] = median(info);
    state.counters["dd_fsync_s"] = median(dd_write);
    state.counters["send_s"] = median(send);
    state.counters["mine_s"] = median(mine);
    report_ratio_band(state, "send_vs_validate", send_vs_validate);
    report_ratio_band(state, "send_vs_floor", send_vs_floor);
    report_ratio_band(state, "mine_vs_validate", mine_vs_validate);
    report_ratio_band(state, "mine_vs_floor", mine_vs_floor);
    report_ratio_band(state, "mine_vs_dd", mine_vs_dd);
    if (before) {
        state.counters["send_before_s"] = median(send_before);
        state.counters["mine_before_s"] = median(mine_before);
        report_ratio_band(state, "send_vs_before", send_vs_before);
        report_ratio_band(state, "mine_vs_before", mine_vs_before);
    }
    state.counters["validate_peak_mib"] = *vp / 1024;
    state.counters["send_peak_mib"] = *sp / 1024;
    state.counters["mine_peak_mib"] = *mp / 1024;
    state.counters["send_peak_vs_validate"] = *sp / *vp;
    state.counters["mine_peak_vs_validate"] = *mp / *vp;
}
BENCHMARK(BM_SendAndMineOnAValidatedChain20k)->UseManualTime()->Iterations(6)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vove
