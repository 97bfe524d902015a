// wallet.json: parse_wallet_json on arbitrary text, then the file writer's
// round trip.

#include "json_support.h"
#include "wallet/wallet_file.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto parsed = parse_wallet_json(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    auto again = parse_wallet_json(wallet_json_text(*parsed));
    check(again.has_value(), "wallet.json written back does not read");
    check(*again == *parsed, "wallet.json round trip changes the record");
    check_round_trip(*parsed, [](const WalletFile& w) { return to_json(w, JsonStyle::compact); },
                     "compact wallet");
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
