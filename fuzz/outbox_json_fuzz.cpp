// wallet-pending-txs.json: parse_pending_txs_json on arbitrary text, then the
// file writer's round trip.

#include "json_support.h"
#include "ledger/encoding.h"
#include "wallet/outbox.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto parsed = parse_pending_txs_json(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    auto again = parse_pending_txs_json(pending_txs_json_text(*parsed));
    check(again.has_value(), "outbox written back does not read");
    check(*again == *parsed, "outbox round trip changes the record");
    for (const PendingTxRecord& r : parsed->txs) (void)compute_txid(r.tx);
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
