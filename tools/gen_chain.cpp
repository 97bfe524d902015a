// Writes a valid synthetic chain.json for benchmarks and tests:
//
//   gen_chain <config.toml> <data_dir> <blocks>
//             [pools <seed> | yov | yov-shape | library | library-shape | names | names-shape]
//
// Every block holds a coinbase paying the subsidy and fees to one fixed key
// and, once a coin of that key is spendable, one signed payment with one
// input and two outputs (a payment and the change, which the next block's
// payment spends). The first coinbase matures after consensus.coinbase_maturity
// blocks, so the payments start then. The configuration's data directory is
// replaced by <data_dir>; an existing chain.json there is overwritten.
//
// With "pools <seed>" the chain is a pool chain instead: 8 pools created as
// soon as the miner's coinbases can pay for them, 64 miners (keys drawn from
// the seed) sending up to 16 shares a block, a pool block every tenth block
// and a rename now and then. The same seed gives the same chain.
//
// With "yov" the plain chain mixes in second-asset records: the first
// payment's block buys YOV from the sale instead, then every tenth block's
// payment is a YOV transfer to the payee (every fifth of those paying its
// fee in YOV, the others in ZAV). With "yov-shape" the same chain carries a
// payment of one atom to the payee in place of each record: as many signed
// transactions, blocks and coins, and no YOV.
//
// With "library" every tenth block holds a post, a comment, a library vote
// and a governance vote instead of its payment; with "names" every block
// from coinbase maturity on registers a name. Their "-shape" twins carry
// the same bytes with each record's first byte changed: the same blocks,
// transactions, signatures and bytes, and no record.

#include <cstdio>
#include <string>

#include "commands/config_checks.h"
#include "config/config.h"
#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "support/fixture_writers.h"
#include "support/synthetic_chain.h"
#include "support/synthetic_extensions.h"
#include "support/synthetic_pools.h"
#include "support/synthetic_yov.h"
#include "util/text.h"

namespace {

enum class Records { none, yov, yov_shape };

vove::Status generate(const std::string& config_path, const std::string& data_dir,
                      std::uint32_t blocks, Records records) {
    vove::Config config = VOVE_TRY(vove::load_config(config_path));
    config.node.data_dir = data_dir;
    vove::SyntheticChain chain = VOVE_TRY(vove::SyntheticChain::start(config));
    vove::Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const vove::Address payee{config.network.address_prefix, payee_hash};
    const std::uint64_t fee = std::max<std::uint64_t>(config.mempool.min_relay_fee_atoms, 1);
    const std::uint32_t maturity = std::max<std::uint32_t>(config.consensus.coinbase_maturity, 1);

    // Whole YOV bought first; each transfer sends a thousandth of one.
    constexpr vove::u128 kYov = 1'000'000'000'000'000'000ull;
    const vove::u128 yov_fee = vove::u128{1'000'000'000'000'000ull};
    const std::uint64_t record_fee = std::max<std::uint64_t>(fee, 5000);

    std::optional<vove::OutPoint> spendable;
    std::uint32_t transfers = 0;
    for (std::uint32_t h = 1; h <= blocks; ++h) {
        std::vector<vove::Transaction> txs;
        const bool first = !spendable && h > maturity;
        if (first) spendable = vove::outpoint_of(chain.state().blocks[1].transactions[0], 0);
        if (spendable) {
            vove::Transaction tx;
            if (records == Records::none || (!first && h % 10 != 0)) {
                tx = VOVE_TRY(chain.pay(*spendable, payee, {1000}, fee));
            } else if (records == Records::yov_shape) {
                tx = VOVE_TRY(chain.pay(*spendable, payee, {1}, record_fee));
            } else if (first) {
                tx = VOVE_TRY(vove::synthetic_yov_purchase(chain, config, *spendable, 0, 100 * kYov, 0));
            } else {
                const bool in_yov = ++transfers % 5 == 0;
                tx = VOVE_TRY(vove::synthetic_yov_transfer(chain, config, *spendable, payee, kYov / 1000,
                                                           in_yov ? yov_fee : 0, in_yov ? "YOV" : "ZAV",
                                                           record_fee));
            }
            // The miner's change is every transaction's last output.
            spendable = vove::outpoint_of(tx, static_cast<std::uint32_t>(tx.outputs.size() - 1));
            txs.push_back(std::move(tx));
        }
        VOVE_TRY(chain.add_block(std::move(txs)));
    }
    return vove::save_chain_state(config, chain.state());
}

vove::Status generate_pools(const std::string& config_path, const std::string& data_dir,
                            std::uint32_t blocks, std::uint32_t seed) {
    vove::Config config = VOVE_TRY(vove::load_config(config_path));
    config.node.data_dir = data_dir;
    vove::SyntheticPoolChainShape shape;
    shape.blocks = blocks;
    shape.seed = seed;
    const vove::SyntheticChain chain = VOVE_TRY(vove::make_synthetic_pool_chain(config, shape));
    return vove::save_chain_state(config, chain.state());
}

// The library and governance or names chain (or its twin of the same shape).
vove::Status generate_extensions(const std::string& config_path, const std::string& data_dir,
                                 std::uint32_t blocks, const std::string& mode) {
    vove::Config config = VOVE_TRY(vove::load_config(config_path));
    config.node.data_dir = data_dir;
    const bool records = !mode.ends_with("-shape");
    const vove::SyntheticChain chain =
        VOVE_TRY(mode.starts_with("library") ? vove::make_synthetic_library_chain(config, blocks, records)
                                             : vove::make_synthetic_names_chain(config, blocks, records));
    return vove::save_chain_state(config, chain.state());
}

}  // namespace

int main(int argc, char** argv) {
    const bool pools = argc == 6 && std::string(argv[4]) == "pools";
    const std::string mode = argc == 5 ? argv[4] : "";
    const Records records = mode == "yov" ? Records::yov : mode == "yov-shape" ? Records::yov_shape : Records::none;
    const bool extensions = mode == "library" || mode == "library-shape" || mode == "names" ||
                            mode == "names-shape";
    if (argc != 4 && !pools && records == Records::none && !extensions) {
        std::fputs("usage: gen_chain <config.toml> <data_dir> <blocks> [pools <seed> | yov | yov-shape |"
                   " library | library-shape | names | names-shape]\n",
                   stderr);
        return 2;
    }
    auto blocks = vove::parse_unsigned<std::uint32_t>(argv[3]);
    if (!blocks) {
        std::fprintf(stderr, "error: %s\n", blocks.error().display().c_str());
        return 1;
    }
    auto seed = pools ? vove::parse_unsigned<std::uint32_t>(argv[5]) : std::uint32_t{0};
    if (!seed) {
        std::fprintf(stderr, "error: %s\n", seed.error().display().c_str());
        return 1;
    }
    const auto done = pools        ? generate_pools(argv[1], argv[2], *blocks, *seed)
                      : extensions ? generate_extensions(argv[1], argv[2], *blocks, mode)
                                   : generate(argv[1], argv[2], *blocks, records);
    if (!done) {
        std::fprintf(stderr, "error: %s\n", done.error().display_chain().c_str());
        return 1;
    }
    return 0;
}
