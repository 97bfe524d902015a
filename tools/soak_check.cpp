// The checker of tools/soak_data_dir.sh:
//
//   soak_check <config.toml> <log>...
//
// Reads the logs of the soak's command loops ("### <name> <status>" and the
// command's stdout) and checks, for every command that ended with status 0,
// that what it printed is stored: each "mined height=H hash=X" is block H of
// the chain, each "txid: T" (send) or "\"txid\": \"T\"" (send-multi) is in a
// block or the mempool, and each "address: A" (wallet-new) is a wallet key.
// Prints one summary line; exit status 1 when anything reported is missing.

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "commands/config_checks.h"
#include "ledger/chain_open.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/loaded_chain.h"
#include "lib/features.h"
#include "util/text.h"
#include "wallet/wallet_file.h"

namespace {

struct Counts {
    std::size_t runs = 0, succeeded = 0, missing = 0;
};

bool starts(const std::string& line, std::string_view prefix) { return line.starts_with(prefix); }

vove::Status check(const std::string& config_path, const std::vector<std::string>& logs) {
    const vove::Config config = VOVE_TRY(vove::load_config(config_path));
    const vove::LoadedChain chain = VOVE_TRY(vove::open_chain_state(config, vove::feature_hooks()));
    const vove::WalletFile wallet = VOVE_TRY(vove::load_wallet(config));
    std::vector<std::string> block_hashes;
    std::set<std::string> txids;
    for (const vove::Block& block : chain.state.blocks) {
        block_hashes.push_back(vove::hash_to_hex(vove::hash_block_header(block.header)));
        for (const vove::Transaction& tx : block.transactions) txids.insert(vove::hash_to_hex(vove::compute_txid(tx)));
    }
    for (const vove::Transaction& tx : chain.state.mempool) txids.insert(vove::hash_to_hex(vove::compute_txid(tx)));
    std::set<std::string> addresses;
    for (const vove::WalletKey& key : wallet.keys) addresses.insert(key.address);

    Counts counts;
    const auto lost = [&](const std::string& what) {
        ++counts.missing;
        std::fprintf(stderr, "soak: reported with status 0 but not stored: %s\n", what.c_str());
    };
    for (const std::string& log : logs) {
        std::ifstream in(log);
        std::string line;
        bool ok = false;
        while (std::getline(in, line)) {
            if (starts(line, "### ")) {
                ++counts.runs;
                ok = line.ends_with(" 0");
                if (ok) ++counts.succeeded;
                continue;
            }
            if (!ok) continue;
            if (starts(line, "mined height=")) {
                const std::size_t space = line.find(' ', 13);
                const std::size_t height = std::stoul(line.substr(13, space - 13));
                const std::string hash = line.substr(line.find("hash=") + 5);
                if (height >= block_hashes.size() || block_hashes[height] != hash) lost(line);
            } else if (starts(line, "txid: ")) {
                if (!txids.contains(line.substr(6))) lost(line);
            } else if (starts(line, "  \"txid\": \"")) {
                if (!txids.contains(line.substr(11, 64))) lost(line);
            } else if (starts(line, "address: ")) {
                if (!addresses.contains(line.substr(9))) lost(line);
            }
        }
    }
    std::printf("soak: %zu runs, %zu with status 0, chain height %zu, mempool %zu, keys %zu, missing %zu\n",
                counts.runs, counts.succeeded, block_hashes.size() - 1, chain.state.mempool.size(),
                wallet.keys.size(), counts.missing);
    if (counts.missing > 0) return vove::fail(vove::cat(counts.missing, " reported results are missing"));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: soak_check <config.toml> <log>...\n", stderr);
        return 2;
    }
    auto checked = check(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (!checked) {
        std::fprintf(stderr, "error: %s\n", checked.error().display_chain().c_str());
        return 1;
    }
    return 0;
}
