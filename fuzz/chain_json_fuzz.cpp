// chain.json: parse_chain_json on arbitrary text; what reads must be JSON and
// survive a write/read round trip in the file's own layout. The readers in
// pieces must agree with it: the one across cores gives the same record or
// the same error, the one in windows the same record or none. The fast
// reader of file text may only decline or read what the strict reader reads,
// on the whole file and as each kind of piece the open cuts from it. The writer of
// a chain state (pieces across cores, streamed) must give exactly what one
// writer makes of the record with its coins in the stored order. The edit
// changes values (json_support.h) or writes numbers, escapes and keys
// non-canonically (`mutate_json_form`). The harness's own reader and
// writer of chain.json (chain_text.h), which the judges use, read the
// node's text of a state to the same record and write it byte for byte.

#include <algorithm>

#include "chain_text.h"
#include "json_support.h"
#include "util/json_fast_reader.h"
#include "ledger/chain_state.h"
#include "ledger/chain_file.h"
#include "ledger/json.h"
#include "ledger/storage.h"

namespace vove::fuzz {
namespace {

template <class T>
void check_fast_reader(std::string_view input, std::size_t enclosing_frames = 0) {
    const auto fast = read_json_fast<T>(input, enclosing_frames);
    if (!fast) return;
    const auto strict = read_json<T>(input, JsonOrigin::file, enclosing_frames);
    check(strict.has_value(), "the fast reader reads what the strict reader refuses");
    check(*strict == *fast, "the fast reader reads another record");
}

}  // namespace

void run_one(std::string_view input) {
    check_fast_reader<PersistedChainState>(input);
    check_fast_reader<Block>(input);
    check_fast_reader<Block>(input, 126);
    check_fast_reader<PersistedUtxo>(input);
    check_fast_reader<std::vector<Transaction>>(input);
    auto parsed = parse_chain_json(input);
    auto parallel = parse_chain_json_parallel(input);
    check(parallel.has_value() == parsed.has_value(), "the reader across cores disagrees on success");
    if (parsed) check(*parallel == *parsed, "the reader across cores reads another record");
    else check(parallel.error().display_chain() == parsed.error().display_chain(), "the reader across cores fails otherwise");
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{97}, std::size_t{4096}}) {
        const auto windowed = read_chain_text_in_windows(input, bytes);
        if (windowed) check(parsed.has_value() && *windowed == *parsed, "the reader in windows reads another record");
    }
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    for (JsonStyle style : {JsonStyle::pretty, JsonStyle::compact}) {
        const std::string text = persisted_chain_json_text(*parsed, style);
        auto again = parse_chain_json(text);
        check(again.has_value(), "chain.json written back does not read");
        check(*again == *parsed, "chain.json round trip changes the record");
    }
    ChainState state{parsed->network, parsed->blocks, parsed->mempool, {}};
    for (const PersistedUtxo& u : parsed->utxos)
        if (!state.utxos.emplace(u.outpoint, u.coin).second) return;  // not a state: a coin twice
    PersistedChainState sorted = *parsed;
    std::sort(sorted.utxos.begin(), sorted.utxos.end(), persisted_utxo_less);
    const std::string text = chain_json_text(state);
    check(text == persisted_chain_json_text(sorted, JsonStyle::pretty), "the chain writer's text is not the one writer's");
    const auto own = judge::read_chain_text(text);
    check(own.has_value(), "the harness's reader does not read the node's chain.json");
    check(own->network == sorted.network && own->blocks == sorted.blocks && own->mempool == sorted.mempool &&
              own->utxos.size() == sorted.utxos.size(),
          "the harness's reader reads another chain.json");
    for (std::size_t i = 0; i < sorted.utxos.size(); ++i)
        check(own->utxos[i] == judge::FileCoin{sorted.utxos[i].outpoint, sorted.utxos[i].coin.tx_out,
                                               sorted.utxos[i].coin.height, sorted.utxos[i].coin.is_coinbase},
              "the harness's reader reads another coin");
    // Names of printable ASCII: escapes are the writers' own choice.
    if (std::ranges::all_of(sorted.network, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }))
        check(judge::chain_text(*own) == text, "the harness's writer writes another text than the node's");
}

// Half the edits change a value, half write the text as no writer does.
bool custom_mutate(std::string& input, std::uint64_t random) {
    return random % 4 < 2 ? mutate_json_document(input, random >> 2) : mutate_json_form(input, random >> 2);
}

}  // namespace vove::fuzz
