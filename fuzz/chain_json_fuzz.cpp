// chain.json: parse_chain_json on arbitrary text; what reads must be JSON and
// survive a write/read round trip in the file's own layout.

#include "json_support.h"
#include "ledger/json.h"
#include "ledger/storage.h"

namespace vove::fuzz {
namespace {

// The layout of chain_json_text, from the persisted record (no ChainState
// needed, UTXOs kept in the order read).
std::string chain_text(const PersistedChainState& s, JsonStyle style) {
    JsonWriter w(style);
    w.begin_object();
    w.key("network");
    w.string(s.network);
    w.key("blocks");
    write_json(w, s.blocks);
    w.key("utxos");
    w.begin_array();
    for (const PersistedUtxo& u : s.utxos) {
        w.begin_object();
        w.key("outpoint");
        write_json(w, u.outpoint);
        w.key("coin");
        write_json(w, u.coin);
        w.end_object();
    }
    w.end_array();
    w.key("mempool");
    write_json(w, s.mempool);
    w.end_object();
    return std::move(w).take();
}

}  // namespace

void run_one(std::string_view input) {
    auto parsed = parse_chain_json(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    for (JsonStyle style : {JsonStyle::pretty, JsonStyle::compact}) {
        const std::string text = chain_text(*parsed, style);
        auto again = parse_chain_json(text);
        check(again.has_value(), "chain.json written back does not read");
        check(*again == *parsed, "chain.json round trip changes the record");
    }
}

std::span<const std::string_view> dictionary() { return kJsonKeys; }

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
