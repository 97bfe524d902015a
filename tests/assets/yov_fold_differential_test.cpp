// The second asset's fold against a plain replay that rebuilds the ledger,
// the infusion state and the sale state from the genesis block for every
// tip, on generated chains: equal states after every block and the same
// first error, also when the same blocks are reopened under other settings.

#include <gtest/gtest.h>

#include <random>

#include "config/config.h"
#include "assets/yov_chain_state.h"
#include "assets/yov_units.h"
#include "ledger/address.h"

namespace vove {
namespace {

const u128 kYov = kYovUnitsPerYov;
const std::string kVault(kInfusionVaultAccount);

Address addr(std::uint8_t n) { return Address{"rzav", Hash20{n}}; }

// ---- The plain replay: one loop over every block, as the rules read. ----

using Plain = std::map<std::string, u128>;

Status plain_debit(Plain& m, const std::string& k, u128 x) {
    const u128 b = m.contains(k) ? m[k] : 0;
    if (b < x) return fail("insufficient YOV balance");
    m[k] = b - x;
    return {};
}

Status plain_credit(Plain& m, const std::string& k, u128 x) {
    const u128 b = m.contains(k) ? m[k] : 0;
    if (b + x < b) return fail("YOV balance overflow");
    m[k] = b + x;
    return {};
}

bool is_pool_block(const Block& b) {
    const Bytes& s = b.transactions[0].inputs[0].signature_script;
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size()).starts_with("POOLBLOCK1|");
}

// The test's pool split: the first half (rounded down) to address 1, the rest to address 2.
std::vector<std::pair<std::string, u128>> split_fees(u128 total) {
    return {{format_address(addr(1)), total / 2}, {format_address(addr(2)), total - total / 2}};
}

Result<Plain> plain_balances(const Config& c, std::span<const Block> blocks) {
    const std::size_t n = blocks.size();
    Plain m;
    const std::uint32_t tip = n == 0 ? 0 : static_cast<std::uint32_t>(n - 1);
    if (!c.yov.enabled || !c.features.yov_native_coin_enabled || tip < c.yov.activation_height) return m;
    m[c.yov.protocol_address] = kYovTotalSupplyUnits;
    InfusionState inf = initial_infusion_state(c.network_kind());
    const bool mainnet = c.network.name == "mainnet";
    const std::string_view p = c.network.address_prefix;
    const u128 atoms = c.yov.marker_output_atoms;
    for (std::uint32_t h = 1; h < n; ++h) {
        if (mainnet && h == 16777 && !inf.bootstrapped) {
            inf.bootstrapped = true;
            VOVE_CHECK(plain_debit(m, c.yov.protocol_address, kInfusionBootstrapUnits));
            VOVE_CHECK(plain_credit(m, kVault, kInfusionBootstrapUnits));
            inf.lifetime_infused_yov_units += kInfusionBootstrapUnits;
            inf.active_infused_yov_units += kInfusionBootstrapUnits;
            inf.units_per_zav_atom += kInfusionBootstrapUnitsPerAtom;
        }
        if (h < c.yov.activation_height) continue;
        const Block& b = blocks[h];
        const bool pool = is_pool_block(b);
        std::optional<std::string> payout;
        if (!pool) {
            if (auto hash = p2pkh_script_hash(b.transactions[0].outputs[0].script_pubkey))
                payout = format_address(Address{std::string(p), *hash});
        }
        u128 pool_fees = 0;
        for (std::size_t i = 1; i < b.transactions.size(); ++i) {
            const auto& outs = b.transactions[i].outputs;
            const auto buys = collect_yov_sale_buys(outs, p);
            if (!buys.empty() && h < c.yov_swap.activation_height)
                return fail(cat("YOV public sale activates at block #", c.yov_swap.activation_height));
            for (const auto& x : buys) {
                if (x.output_atoms != c.yov_swap.marker_output_atoms)
                    return fail(cat("YOV sale marker output must be exactly ", c.yov_swap.marker_output_atoms, " atom(s)"));
                VOVE_CHECK(plain_debit(m, c.yov.protocol_address, x.record.amount_units));
                VOVE_CHECK(plain_credit(m, x.record.buyer, x.record.amount_units));
            }
            for (const auto& x : collect_yov_transfers(outs, p)) {
                const YovTransfer& t = x.record;
                if (x.output_atoms != atoms) return fail(cat("YOV marker output must be exactly ", atoms, " atom(s)"));
                const bool yov_fee = t.fee_asset == "YOV";
                if (pool && yov_fee) {
                    if (pool_fees + t.fee_units < pool_fees) return fail("YOV fee overflow");
                    pool_fees += t.fee_units;
                }
                u128 d = t.amount_units;
                if (yov_fee) {
                    if (d + t.fee_units < d) return fail("YOV fee overflow");
                    d += t.fee_units;
                }
                VOVE_CHECK(plain_debit(m, t.from, d));
                VOVE_CHECK(plain_credit(m, t.to, t.amount_units));
                if (yov_fee && t.fee_units != 0 && payout) VOVE_CHECK(plain_credit(m, *payout, t.fee_units));
            }
            const auto convs = collect_yov_conversions(outs, p);
            if (!convs.empty() && h < c.yov.conversion_activation_height)
                return fail(cat("YOV Coin -> Token conversion activates at block #", c.yov.conversion_activation_height));
            for (const auto& x : convs) {
                const YovConversion& t = x.record;
                if (x.output_atoms != atoms)
                    return fail(cat("YOV conversion marker output must be exactly ", atoms, " atom(s)"));
                const bool yov_fee = t.fee_asset == "YOV";
                if (pool && yov_fee) pool_fees += t.fee_units;
                const u128 d = t.amount_units + (yov_fee ? t.fee_units : 0);
                VOVE_CHECK(plain_debit(m, t.from, d));
                VOVE_CHECK(plain_credit(m, c.yov.protocol_address, t.amount_units));
                if (yov_fee && t.fee_units != 0 && payout) VOVE_CHECK(plain_credit(m, *payout, t.fee_units));
            }
            const auto acts = collect_infusion_actions(outs, p);
            if (!acts.empty() && !(mainnet && h >= 16777))
                return fail(cat("ZAV/YOV infusion activates at block #", mainnet ? 16777u : 4294967295u));
            for (const auto& x : acts) {
                if (x.output_atoms != atoms)
                    return fail(cat("ZAV/YOV infusion marker output must be exactly ", atoms, " atom(s)"));
                if (x.record.is_melt()) {
                    const u128 paid = VOVE_TRY(apply_melt(inf, x.record.zav_atoms, x.record.min_units));
                    VOVE_CHECK(plain_debit(m, kVault, paid));
                    VOVE_CHECK(plain_credit(m, x.record.address, paid));
                } else {
                    VOVE_TRY(apply_infuse(inf, x.record.units));
                    VOVE_CHECK(plain_debit(m, x.record.address, x.record.units));
                    VOVE_CHECK(plain_credit(m, kVault, x.record.units));
                }
                if (mainnet && inf.lifetime_infused_yov_units < inf.active_infused_yov_units)
                    return fail("HF116 infusion accounting invariant failed");
            }
        }
        if (pool && pool_fees != 0)
            for (const auto& [a, u] : split_fees(pool_fees)) VOVE_CHECK(plain_credit(m, a, u));
    }
    return m;
}

Result<InfusionState> plain_infusion(const Config& c, std::span<const Block> blocks) {
    InfusionState s = initial_infusion_state(c.network_kind());
    for (std::uint32_t h = 1; h < blocks.size(); ++h) {
        if (c.network.name == "mainnet" && h == 16777) {
            s.bootstrapped = true;
            s.lifetime_infused_yov_units += kInfusionBootstrapUnits;
            s.active_infused_yov_units += kInfusionBootstrapUnits;
            s.units_per_zav_atom += kInfusionBootstrapUnitsPerAtom;
        }
        if (!(c.yov.enabled && c.features.yov_native_coin_enabled && c.network.name == "mainnet" && h >= 16777))
            continue;
        for (std::size_t i = 1; i < blocks[h].transactions.size(); ++i) {
            for (const auto& x : collect_infusion_actions(blocks[h].transactions[i].outputs, c.network.address_prefix)) {
                if (x.output_atoms != c.yov.marker_output_atoms)
                    return fail(cat("ZAV/YOV infusion marker output must be exactly ", c.yov.marker_output_atoms, " atom(s)"));
                if (x.record.is_melt()) VOVE_TRY(apply_melt(s, x.record.zav_atoms, x.record.min_units));
                else VOVE_TRY(apply_infuse(s, x.record.units));
            }
        }
    }
    return s;
}

YovSaleState plain_sale(const Config& c, std::span<const Block> blocks) {
    YovSaleState s;
    if (!c.yov.enabled || !c.yov_swap.enabled || !c.features.yov_native_coin_enabled) return s;
    for (std::uint32_t h = 1; h < blocks.size(); ++h) {
        if (h < c.yov_swap.activation_height) continue;
        for (std::size_t i = 1; i < blocks[h].transactions.size(); ++i)
            for (const auto& x : collect_yov_sale_buys(blocks[h].transactions[i].outputs, c.network.address_prefix))
                s[x.record.listing_id] += x.record.amount_units;
    }
    return s;
}

// ---- Generated chains. ----

Config base_config(const std::string& network) {
    Config c;
    c.network.name = network;
    c.network.address_prefix = "rzav";
    c.yov.enabled = c.features.yov_native_coin_enabled = c.yov_swap.enabled = true;
    c.yov.activation_height = 3;
    c.yov.conversion_activation_height = 5;
    c.yov.marker_output_atoms = 1;
    c.yov.protocol_address = format_address(addr(99));
    c.yov_swap.activation_height = 4;
    c.yov_swap.marker_output_atoms = 1;
    return c;
}

TxOut marker(const std::string& text, std::uint64_t atoms = 1) {
    return TxOut{atoms, Bytes(text.begin(), text.end())};
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // A block at `height` with a few records, most of them affordable
    // under `known` (the ledger at the tip below).
    Block block(std::uint32_t height, const Plain& known, const InfusionState& inf, bool mainnet) {
        budget_ = known;
        melted_ = false;
        Block b;
        Transaction coinbase;
        coinbase.version = 1;
        const bool pool = pick(10) == 0;
        const std::string script = pool ? "POOLBLOCK1|" + std::string(64, 'a') : "cb";
        coinbase.inputs.push_back(TxIn{OutPoint::null(), Bytes(script.begin(), script.end()), 0});
        coinbase.outputs.push_back(TxOut{50, pick(8) == 0 ? Bytes{0x51} : build_p2pkh_script(addr(1 + pick(4)))});
        coinbase.locktime = height;
        b.transactions.push_back(coinbase);
        const int txs = static_cast<int>(pick(3));
        for (int t = 0; t < txs; ++t) {
            Transaction tx;
            tx.version = 1;
            tx.inputs.push_back(TxIn{OutPoint{Hash32{static_cast<std::uint8_t>(t)}, height}, {}, 0});
            const int records = 1 + static_cast<int>(pick(2));
            for (int r = 0; r < records; ++r)
                tx.outputs.push_back(record(inf, mainnet && height >= 16777, height >= 5 || pick(50) == 0,
                                            height >= 4 || pick(50) == 0));
            b.transactions.push_back(tx);
        }
        return b;
    }

private:
    std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    std::string who() { return format_address(addr(1 + static_cast<std::uint8_t>(pick(4)))); }
    // Part of what the address still holds after this block's earlier
    // records; now and then more, so that replays can fail.
    u128 affordable(const std::string& a, u128 want = 0) {
        u128& have = budget_[a];
        if (pick(300) == 0) return have + kYov;
        const u128 x = want != 0 ? (want <= have ? want : 0) : have / (2 + pick(4));
        have -= x;
        return x;
    }
    std::uint64_t atoms() { return pick(400) == 0 ? 2 : 1; }

    TxOut record(const InfusionState& inf, bool infusion_open, bool conversions_open, bool sale_open) {
        const std::string from = who();
        std::uint64_t kind = pick(infusion_open ? 6 : 4);
        if (kind == 3 && !conversions_open) kind = 1;
        if (kind == 0 && !sale_open) kind = 1;
        // A melt changes the step of later infusions in the same block.
        if (kind == 4 && melted_) kind = 5;
        if (kind == 5) melted_ = true;
        const u128 step = inf.true_max_zav_atoms == 0 ? 1 : inf.true_max_zav_atoms;
        const u128 infuse = kind == 4 ? affordable(from, step * (1 + pick(3))) : 0;
        if (kind == 4 && infuse == 0) kind = 1;
        switch (kind) {
            case 0:
                return marker(cat("YOVSWAP1|sale-buy|v1|", from, "|", pick(3), "|", (1 + pick(5)) * kYov, "|1|1"), atoms());
            case 1:
            case 2: {
                const bool yov_fee = pick(2) == 0;
                const u128 fee = yov_fee ? affordable(from, 1 + pick(1000)) : 7;
                return marker(cat("YOV1|transfer|", from, "|", who(), "|", affordable(from), "|", fee,
                                  "|", yov_fee ? "YOV" : "ZAV"), atoms());
            }
            case 3:
                return marker(cat("YOV1|convert-token|", from, "|BRIDGE0123456789ab|", affordable(from),
                                  "|", pick(2) == 0 ? 0 : 5, "|ZAV"), atoms());
            case 4:
                return marker(cat("ZAVYOV1|infuse-yov|v1|", from, "|", infuse), atoms());
            default:
                return marker(cat("ZAVYOV1|melt-zav|v1|", from, "|", 1 + pick(100'000'000), "|0"), atoms());
        }
    }

    std::mt19937_64 rng_;
    Plain budget_;
    bool melted_ = false;
};

void expect_same(const YovChainState& fold, const Config& c, std::span<const Block> blocks) {
    const auto n = static_cast<std::uint32_t>(blocks.size());
    const auto want = plain_balances(c, blocks);
    const auto got = raw_balances_of(fold, c, n);
    ASSERT_EQ(got.has_value(), want.has_value()) << "tip " << n - 1 << ": "
        << (got ? want.error().message() : got.error().message());
    if (want) {
        ASSERT_EQ(*got, *want) << "tip " << n - 1;
    } else {
        ASSERT_EQ(got.error().message(), want.error().message()) << "tip " << n - 1;
    }
    const auto inf_want = plain_infusion(c, blocks);
    const auto inf_got = infusion_state_of(fold);
    ASSERT_EQ(inf_got.has_value(), inf_want.has_value()) << "tip " << n - 1;
    if (inf_want) {
        ASSERT_EQ(*inf_got, *inf_want);
    } else {
        ASSERT_EQ(inf_got.error().message(), inf_want.error().message());
    }
    ASSERT_EQ(sale_state_of(fold, c).value(), plain_sale(c, blocks)) << "tip " << n - 1;
}

YovPoolFeeSplit test_split() {
    return [](u128 total) -> Result<std::vector<std::pair<std::string, u128>>> { return split_fees(total); };
}

// Generates a chain under `make` (the generator reads its plain ledger to
// pick affordable amounts), then reopens the same blocks under each of
// `reopen`, comparing after every block (or every `stride` blocks).
void run_differential(const Config& make, std::uint32_t length, std::uint32_t seed,
                      const std::vector<Config>& reopen, std::uint32_t compare_from = 1) {
    Generator gen(seed);
    std::vector<Block> blocks;
    Block genesis;
    genesis.transactions.push_back(Transaction{});
    blocks.push_back(genesis);
    YovChainState fold = initial_yov_chain_state(make);
    InfusionState inf = initial_infusion_state(make.network_kind());
    Plain known;
    const bool mainnet = make.network.name == "mainnet";
    for (std::uint32_t h = 1; h < length; ++h) {
        const bool records = h + 300 >= length || !mainnet;
        Block b = records ? gen.block(h, known, inf, mainnet) : Block{};
        if (!records) {
            b = genesis;
            b.transactions[0].inputs.push_back(TxIn{OutPoint::null(), Bytes{'c', 'b'}, 0});
            b.transactions[0].outputs.push_back(TxOut{50, build_p2pkh_script(addr(1))});
        }
        advance_yov_chain_state(fold, b, h, make, is_pool_block(b), test_split());
        blocks.push_back(std::move(b));
        if (h + 1 < compare_from) continue;
        ASSERT_NO_FATAL_FAILURE(expect_same(fold, make, blocks));
        if (auto k = plain_balances(make, blocks)) known = *k;
        if (auto i = plain_infusion(make, blocks)) inf = *i;
    }
    for (const Config& other : reopen) {
        YovChainState again = initial_yov_chain_state(other);
        for (std::uint32_t h = 1; h < blocks.size(); ++h) {
            const Block& b = blocks[h];
            advance_yov_chain_state(again, b, h, other, is_pool_block(b), test_split());
            if (h + 1 >= compare_from) {
                ASSERT_NO_FATAL_FAILURE(expect_same(again, other, std::span(blocks).first(h + 1)));
            }
        }
    }
}

TEST(YovFoldDifferential, RegtestChainsUnderChangedSettings) {
    const Config make = base_config("regtest");
    Config later = make;
    later.yov.activation_height = 40;
    later.yov.conversion_activation_height = 60;
    later.yov_swap.activation_height = 50;
    Config marker_two = make;
    marker_two.yov.marker_output_atoms = 2;
    Config sale_off = make;
    sale_off.yov_swap.enabled = false;
    Config yov_off = make;
    yov_off.features.yov_native_coin_enabled = false;
    for (std::uint32_t seed : {1u, 2u, 3u, 4u})
        ASSERT_NO_FATAL_FAILURE(run_differential(make, 150, seed, {later, marker_two, sale_off, yov_off}));
}

TEST(YovFoldDifferential, MainnetBootstrapInfusionAndMelt) {
    // Records only in the last 300 blocks, across the bootstrap at 16777;
    // the states are compared from 16770 on.
    Config make = base_config("mainnet");
    Config later = make;
    later.yov.activation_height = 16790;
    ASSERT_NO_FATAL_FAILURE(run_differential(make, 16840, 7, {later}, 16770));
}

}  // namespace
}  // namespace vove
