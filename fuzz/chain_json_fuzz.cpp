// chain.json: parse_chain_json on arbitrary text; what reads must be JSON and
// survive a write/read round trip in the file's own layout.

#include "json_support.h"
#include "ledger/json.h"
#include "ledger/storage.h"

namespace vove::fuzz {
void run_one(std::string_view input) {
    auto parsed = parse_chain_json(input);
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
}

std::span<const std::string_view> dictionary() { return kJsonKeys; }

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
