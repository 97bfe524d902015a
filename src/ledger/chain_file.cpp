// chain.json: the pretty record of a whole chain state, its writer (UTXOs in
// the stored text order) and its reader.

#include <algorithm>

#include "ledger/chain_state.h"
#include "ledger/json.h"
#include "ledger/storage.h"
#include "ledger/utxo_order.h"

namespace vove {

template <>
struct JsonRecord<PersistedUtxo> {
    static constexpr std::string_view name = "PersistedUtxo";
    static constexpr std::array fields{json_field<&PersistedUtxo::outpoint>("outpoint"),
                                       json_field<&PersistedUtxo::coin>("coin")};
};

template <>
struct JsonRecord<PersistedChainState> {
    static constexpr std::string_view name = "PersistedChainState";
    static constexpr std::array fields{json_field<&PersistedChainState::network>("network"),
                                       json_field<&PersistedChainState::blocks>("blocks"),
                                       json_field<&PersistedChainState::utxos>("utxos"),
                                       json_field<&PersistedChainState::mempool>("mempool")};
};

namespace {

// A generous guess of the pretty text's size, so the buffer grows rarely:
// every script byte takes a line of its own.
std::size_t estimate_chain_json_size(const ChainState& state) {
    std::size_t bytes = 1024;
    auto tx_size = [](const Transaction& tx) {
        std::size_t n = 160;
        for (const auto& in : tx.inputs) n += 260 + in.signature_script.size() * 12;
        for (const auto& out : tx.outputs) n += 80 + out.script_pubkey.size() * 12;
        return n;
    };
    for (const auto& b : state.blocks) {
        bytes += 420;
        for (const auto& tx : b.transactions) bytes += tx_size(tx);
    }
    for (const auto& [op, coin] : state.utxos) bytes += 340 + coin.tx_out.script_pubkey.size() * 10;
    for (const auto& tx : state.mempool) bytes += tx_size(tx);
    return bytes;
}

}  // namespace

std::string chain_json_text(const ChainState& state) {
    using Entry = std::pair<UtxoSortKey, const UtxoMap::value_type*>;
    std::vector<Entry> sorted;
    sorted.reserve(state.utxos.size());
    for (const auto& entry : state.utxos) sorted.emplace_back(UtxoSortKey(entry.first), &entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });

    JsonWriter w(JsonStyle::pretty, estimate_chain_json_size(state));
    w.begin_object();
    w.key("network");
    w.string(state.network);
    w.key("blocks");
    write_json(w, state.blocks);
    w.key("utxos");
    w.begin_array();
    for (const auto& [key, entry] : sorted) {
        w.begin_object();
        w.key("outpoint");
        write_json(w, entry->first);
        w.key("coin");
        write_json(w, entry->second);
        w.end_object();
    }
    w.end_array();
    w.key("mempool");
    write_json(w, state.mempool);
    w.end_object();
    return std::move(w).take();
}

Status write_chain_json(const std::filesystem::path& path, const ChainState& state) {
    return write_file_atomically(path, chain_json_text(state));
}

Status save_chain_state(const Config& config, const ChainState& state) {
    StorageLock lock;
    const StoragePaths paths = storage_paths(config);
    // The text is built before the inter-process lock is taken, so other
    // processes wait only for the write itself.
    const std::string text = chain_json_text(state);
    auto dir = VOVE_TRY(lock_data_dir(paths, platform::FileLockMode::exclusive));
    return write_file_atomically(paths.chain, text);
}

Result<PersistedChainState> parse_chain_json(std::string_view bytes) {
    return read_json<PersistedChainState>(bytes);
}

std::string persisted_chain_json_text(const PersistedChainState& record, JsonStyle style) {
    return to_json(record, style);
}

}  // namespace vove
