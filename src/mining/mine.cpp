#include "mining/mine.h"

#include <iostream>

#include "config/config.h"
#include "ledger/chain_open.h"
#include "ledger/connect.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/pow.h"
#include "ledger/storage.h"
#include "ledger/stored_chain.h"
#include "lib/features.h"
#include "lib/node_services.h"
#include "mining/block_template.h"
#include "mining/gates.h"
#include "mining/nonce_search.h"
#include "platform/clock.h"
#include "util/text.h"

namespace vove {

Result<Block> search_block_nonces(const BlockForExtraNonce& build, std::uint8_t duty,
                                  std::uint32_t last_nonce) {
    std::uint64_t attempts = 0;
    for (std::uint64_t extra_nonce = 0;; ++extra_nonce) {
        Block block = VOVE_TRY(build(extra_nonce));
        // The target is expanded once per header; the loop patches only the nonce.
        const Target32 target = VOVE_TRY(compact_to_target(block.header.bits));
        const HeaderHasher hasher(header_bytes(block.header));
        const NonceSearchResult found = search_nonce_range(
            hasher, PowTarget::from_be_bytes(target), 0, last_nonce, attempts, duty, platform::sleep_ms);
        if (found.found) {
            block.header.nonce = found.nonce;
            return block;
        }
    }
}

Result<Block> find_block(const LoadedChain& chain, const Config& config, const Address& miner,
                         std::uint8_t duty, std::uint32_t last_nonce) {
    const std::uint32_t height = chain_tip_height(chain.state) + 1;  // wraps like the u32 it is
    const std::optional<std::string> payee = format_address(miner);
    const BlockForExtraNonce build = [&](std::uint64_t extra_nonce) -> Result<Block> {
        const BlockTemplate tmpl = VOVE_TRY(select_block_template_txs(chain, config, height, payee));
        AssembledBlock assembled = VOVE_TRY(
            assemble_block(chain, config, height, miner, extra_nonce, tmpl, unix_now_secs_u32()));
        return std::move(assembled.block);
    };
    return search_block_nonces(build, duty, last_nonce);
}

std::uint32_t unix_now_secs_u32() { return platform::unix_time_u32(); }

Result<Address> choose_miner_address(const Config& config, const WalletFile& wallet,
                                     const std::optional<std::string>& argument,
                                     std::uint32_t tip_height) {
    const std::string_view prefix = config.network.address_prefix;
    if (argument) return parse_network_address(*argument, prefix);
    if (const WalletKey* key = default_wallet_key(wallet)) return parse_network_address(key->address, prefix);

    // Created, saved and only then announced: the key is never printed
    // unless the wallet holds it.
    WalletKey created;
    const WalletFile stored = VOVE_TRY(update_wallet(config, [&](WalletFile& wallet) -> Status {
        created = VOVE_TRY(create_wallet_key(wallet, config, "miner", tip_height));
        return {};
    }));
    std::cout << "created miner address: " << created.address << '\n';
    std::cout.flush();
    // The stored wallet decides which key is the default (another process
    // may have added keys before this one's change).
    const WalletKey* key = default_wallet_key(stored);
    if (!key) return fail("wallet empty");
    return parse_network_address(key->address, prefix);
}

Status mine_one_block(const Config& config, const NodeServices& node, const Address& miner,
                      StoredChain& stored) {
    VOVE_TRY(with_context(guard_before_mining(config, node.gate_steps(), &stored), "mining safety check failed"));

    // Reloaded only when another process saved since this one's last save.
    VOVE_CHECK(refresh_stored_chain(config, stored));
    const ChainState& chain = stored.loaded.state;
    const std::uint32_t parent_height = chain_tip_height(chain);
    const Hash32 parent_hash = chain_tip_hash(chain);
    if (config.p2p.enabled)
        VOVE_TRY(with_context(guard_mining_candidate(config, node.gate_steps(), parent_height, parent_hash, &stored),
                              "mining candidate parent guard failed"));

    const std::uint8_t duty = config.mining.duty_cycle_percent;
    if (duty < 1 || duty > 100) return fail("invalid duty cycle");

    // The nonce search runs on this process's copy, with no lock held.
    const Block block = VOVE_TRY(find_block(stored.loaded, config, miner, duty));

    if (config.p2p.enabled)
        VOVE_TRY(with_context(check_mining_submit_guard(config, node.gate_steps(), parent_height, parent_hash, &stored),
                              "block submit guard failed"));
    return submit_found_block(config, node, block, parent_height, parent_hash, stored);
}

Status submit_found_block(const Config& config, const NodeServices& node, const Block& block, std::uint32_t parent_height,
                          const Hash32& parent_hash) {
    StoredChain stored{LoadedChain{&feature_hooks(), {}, {}}, std::nullopt};  // loaded under the lock
    return submit_found_block(config, node, block, parent_height, parent_hash, stored);
}

Status submit_found_block(const Config& config, const NodeServices& node, const Block& block,
                          std::uint32_t parent_height, const Hash32& parent_hash, StoredChain& stored,
                          const SubmitWording& wording) {
    // Connected to the chain as stored now, under the data-directory lock:
    // when another process extended it while we searched, the block on an
    // outdated tip is dropped, never connected.
    Hash32 hash{};
    VOVE_CHECK(update_chain(config, stored, [&](LoadedChain& current) -> Status {
        const std::uint32_t height = chain_tip_height(current.state);
        const Hash32 tip = chain_tip_hash(current.state);
        if (height != parent_height || tip != parent_hash)
            return fail(cat(wording.stale, ": local tip is #", height, " ",
                            hash_to_hex(tip), ", candidate parent was #", parent_height, " ",
                            hash_to_hex(parent_hash)));
        hash = VOVE_TRY(connect_block(current, block, config));
        return {};
    }));

    const auto relayed = node.relay_block(config, block);
    if (!relayed) {
        std::cerr << "p2p relay warning: " << relayed.error().display_chain() << '\n';
    } else if (*relayed > 0) {
        std::cout << "relayed_to_peers: " << *relayed << '\n';
    }
    std::cout << wording.mined << " height=" << chain_tip_height(stored.loaded.state)
              << " hash=" << hash_to_hex(hash) << wording.after_hash << '\n';
    std::cout.flush();
    return {};
}

}  // namespace vove
