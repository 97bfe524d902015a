// Transactions: deserialize_transaction (file text) and the message reading
// of the same text; round trips through the compact and pretty writers.

#include "json_support.h"
#include "ledger/encoding.h"
#include "ledger/json.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto as_message = read_json<Transaction>(input, JsonOrigin::message);
    auto parsed = deserialize_transaction(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    check(as_message.has_value() && *as_message == *parsed,
          "file text that reads does not read the same as a message");
    {
        JsonWriter w(JsonStyle::compact);
        serialize_transaction(w, *parsed);
        const std::string text = std::move(w).take();
        auto again = read_json<Transaction>(text, JsonOrigin::message);
        check(again.has_value() && *again == *parsed, "compact transaction round trip");
    }
    {
        JsonWriter w(JsonStyle::pretty);
        serialize_transaction_pretty(w, *parsed);
        const std::string text = std::move(w).take();
        auto again = deserialize_transaction(text);
        check(again.has_value() && *again == *parsed, "pretty transaction round trip");
    }
    (void)compute_txid(*parsed);
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
