#pragma once
// The plain road of a chain open and the generated chains, with a fault or
// none, that the loader's fast roads are held against. Shared by the
// differential tests and those that run them with no thread to be had.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/chain_draft.h"
#include "ledger/chain_file.h"
#include "ledger/chain_open.h"
#include "ledger/chain_pipeline.h"
#include "ledger/connect.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/fork_choice.h"
#include "ledger/loaded_chain.h"
#include "ledger/pow.h"
#include "ledger/signature.h"
#include "ledger/signature_cache.h"
#include "ledger/storage.h"
#include "ledger/tx_checks.h"
#include "support/chains.h"
#include "support/files.h"
#include "support/fixture_writers.h"
#include "support/process_memory.h"
#include "support/synthetic_yov.h"

namespace vove::differential {

// The plain road: no pieces, no windows, no remembered signatures.
inline Result<LoadedChain> plain_open(const Config& config) {
    forget_remembered_signatures();
    const std::string text = VOVE_TRY(testing::read_file(storage_paths(config).chain));
    PersistedChainState record = VOVE_TRY(parse_chain_json(text));
    if (record.network != config.network.name) return fail("network mismatch");
    // Sized for the stored list and filled in its order, as every open
    // holds it (coin selection walks the map in this order).
    UtxoMap stored;
    stored.reserve(record.utxos.size());
    for (auto& entry : record.utxos)
        if (!stored.emplace(entry.outpoint, entry.coin).second) return fail("duplicate persisted UTXO");
    const Block genesis = VOVE_TRY(build_genesis_block(config));
    if (record.blocks.empty() || !(record.blocks.front() == genesis)) return fail("genesis mismatch");
    const FeatureHooks& hooks = feature_hooks();
    FeatureState features = initial_feature_state(record.blocks.front(), hooks);
    UtxoMap utxos;
    const std::span<const Block> blocks = record.blocks;
    for (std::size_t h = 1; h < blocks.size(); ++h) {
        const auto height = static_cast<std::uint32_t>(h);
        const ChainBefore before{blocks.first(h), features, utxos, height};
        VOVE_TRY(check_block_rules(blocks[h], hash_block_header(blocks[h].header), before, hooks, config));
        VOVE_CHECK(advance_feature_state(features, blocks[h], before, hooks, config));
        for (std::size_t i = 0; i < blocks[h].transactions.size(); ++i)
            VOVE_CHECK(apply_tx_to_utxo(blocks[h].transactions[i], utxos, height, i == 0));
    }
    if (utxos != stored) return fail("UTXO mismatch after replay");
    ChainState state{record.network, std::move(record.blocks), std::move(record.mempool), std::move(stored)};
    return LoadedChain{&hooks, std::move(state), std::move(features)};
}

// What can go wrong in a generated chain, and where (0: nowhere).
enum class CoinFault { none, changed, stored_twice, out_of_order };
// A header field changed after the chain was built: the readers hash
// every header and transaction ahead of the ordered checks, which must
// still refuse what does not link or add up.
enum class HeaderFault { none, merkle_root, prev_hash };
// How the broken payment is broken: a signature that does not verify, or
// one that verifies as a spend of another key's coin (the readers prove
// each signature against its own key's standard script ahead of the checks,
// which must still refuse it for this coin).
enum class SpendFault { flipped_bit, other_key };

struct Case {
    const char* name;
    std::uint32_t bad_signature = 0;  // the block whose first payment's signature is broken
    std::uint32_t bad_record = 0;     // the block whose last payment carries a refused YOV record
    CoinFault coin = CoinFault::none;
    std::uint32_t coin_height = 0;    // the block that created the stored coin at fault
    const char* expected = "";        // the first error ("" for a valid chain)
    HeaderFault header = HeaderFault::none;
    std::uint32_t header_height = 0;  // the block whose header is changed
    SpendFault spend = SpendFault::flipped_bit;
};

constexpr std::uint32_t kBlocks = 26;
constexpr std::size_t kWindow = 4;  // windows end at 4, 8, ..., so faults fall on both sides

// kBlocks blocks; from block 2 on each holds two payments from the
// coinbases below it, one of them broken when the case says so.
inline Config write_chain(const Case& c, const std::filesystem::path& dir) {
    Config config = testing::regtest_config(dir);
    config.consensus.coinbase_maturity = 1;
    SyntheticChain chain = testing::quick_chain(config, 1);
    std::vector<OutPoint> coins{outpoint_of(chain.state().blocks[1].transactions[0], 0)};
    for (std::uint32_t h = 2; h <= kBlocks; ++h) {
        std::vector<Transaction> txs;
        std::vector<OutPoint> change;
        for (int k = 0; k < 2 && !coins.empty(); ++k) {
            Transaction tx = chain.pay(coins.back(), testing::other_address(config), {1000}, 2000).value();
            coins.pop_back();
            if (h == c.bad_signature && k == 0) {
                if (c.spend == SpendFault::other_key) {
                    std::array<std::uint8_t, 32> raw{};
                    raw[0] = 7;
                    const SecretKey thief = *secret_key_from_bytes(raw);
                    const CompressedPublicKey key = derive_compressed_public_key(thief);
                    const Bytes own = build_p2pkh_script(Address{config.network.address_prefix, hash160(key)});
                    const Hash32 signed_hash = compute_signature_hash(tx, 0, own).value();
                    tx.inputs[0].signature_script =
                        encode_signature_script(key, sign_ecdsa_der(thief, signed_hash)).value();
                } else {
                    tx.inputs[0].signature_script.back() ^= 1;
                }
            }
            change.push_back(outpoint_of(tx, 1));
            txs.push_back(std::move(tx));
        }
        if (h == c.bad_record) {
            // The last payment becomes a YOV transfer, from a source that
            // holds no YOV, paid with the same coin.
            const OutPoint coin = txs.back().inputs[0].previous_output;
            change.pop_back();
            txs.pop_back();
            Transaction record = synthetic_yov_transfer(chain, config, coin, testing::other_address(config),
                                                        u128{1'000'000'000'000'000'000ull}, 0, "ZAV", 5000)
                                     .value();
            change.push_back(outpoint_of(record, 1));
            txs.push_back(std::move(record));
        }
        EXPECT_TRUE(chain.add_block(std::move(txs)));
        coins.insert(coins.end(), change.begin(), change.end());
        coins.push_back(outpoint_of(chain.state().blocks[h].transactions[0], 0));
    }
    ChainState state = chain.state();
    if (c.header != HeaderFault::none) {
        BlockHeader& header = state.blocks.at(c.header_height).header;
        (c.header == HeaderFault::merkle_root ? header.merkle_root : header.prev_block_hash)[0] ^= 1;
        // Mined again, so the field is the only fault.
        while (!check_header_pow(header).value()) ++header.nonce;
    }
    if (c.coin != CoinFault::none) {
        // A coin created by the case's block, changed or stored twice.
        OutPoint coin;
        for (const auto& [outpoint, record] : state.utxos)
            if (record.height == c.coin_height) coin = outpoint;
        if (c.coin == CoinFault::changed) state.utxos.at(coin).tx_out.value += 1;
        std::string text = chain_json_text(state);
        if (c.coin == CoinFault::stored_twice || c.coin == CoinFault::out_of_order) {
            PersistedChainState record = parse_chain_json(text).value();
            if (c.coin == CoinFault::out_of_order) std::reverse(record.utxos.begin(), record.utxos.end());
            for (const auto& entry : record.utxos)
                if (entry.outpoint == coin && c.coin == CoinFault::stored_twice) {
                    record.utxos.push_back(entry);
                    break;
                }
            text = persisted_chain_json_text(record, JsonStyle::pretty);
        }
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(write_file_atomically(storage_paths(config).chain, text));
        return config;
    }
    EXPECT_TRUE(save_chain_state(config, state));
    return config;
}

inline const std::vector<Case>& differential_cases() {
    constexpr const char* kBadSignature = "signature verification failed";
    constexpr const char* kNoYov = "insufficient YOV balance";
    constexpr const char* kCoins = "UTXO mismatch after replay";
    constexpr const char* kOtherKey = "pubkey hash mismatch";
    static const std::vector<Case> cases = {
        {"valid"},
        {"bad signature, first block with payments", 2, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, last block of a window", 8, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, first block of a window", 9, 0, CoinFault::none, 0, kBadSignature},
        {"bad signature, tip", kBlocks, 0, CoinFault::none, 0, kBadSignature},
        {"bad record, early", 0, 3, CoinFault::none, 0, kNoYov},
        {"bad record, window edge", 0, 12, CoinFault::none, 0, kNoYov},
        {"bad record, tip", 0, kBlocks, CoinFault::none, 0, kNoYov},
        {"bad record in the window before a bad signature", 10, 8, CoinFault::none, 0, kNoYov},
        {"bad signature in the window before a bad record", 7, 9, CoinFault::none, 0, kBadSignature},
        {"bad signature, then a bad record in the same block", 13, 13, CoinFault::none, 0, kBadSignature},
        {"changed coin, early", 0, 0, CoinFault::changed, 3, kCoins},
        {"changed coin, tip", 0, 0, CoinFault::changed, kBlocks, kCoins},
        {"changed coin and a bad record", 0, 20, CoinFault::changed, 4, kNoYov},
        {"coin stored twice before a bad signature", 6, 0, CoinFault::stored_twice, 5, "duplicate persisted UTXO"},
        {"valid, coins stored in another order", 0, 0, CoinFault::out_of_order, 1},
        {"merkle root changed, first block of a window", 0, 0, CoinFault::none, 0, "merkle mismatch",
         HeaderFault::merkle_root, 9},
        {"merkle root changed, tip", 0, 0, CoinFault::none, 0, "merkle mismatch", HeaderFault::merkle_root, kBlocks},
        {"parent hash changed, first block of a window", 0, 0, CoinFault::none, 0, "bad prev hash",
         HeaderFault::prev_hash, 9},
        {"parent hash changed, tip", 0, 0, CoinFault::none, 0, "bad prev hash", HeaderFault::prev_hash, kBlocks},
        {"another key's valid signature, first block of a window", 9, 0, CoinFault::none, 0, kOtherKey,
         HeaderFault::none, 0, SpendFault::other_key},
        {"another key's valid signature, tip", kBlocks, 0, CoinFault::none, 0, kOtherKey, HeaderFault::none, 0,
         SpendFault::other_key},
    };
    return cases;
}

}  // namespace vove::differential
