// Blocks: deserialize_block (file text: a list of blocks) and the peer
// message reading of the same text; round trips through the pretty and the
// compact writers.

#include "json_support.h"
#include "ledger/encoding.h"
#include "ledger/json.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto as_message = read_json<std::vector<Block>>(input, JsonOrigin::message);
    auto parsed = deserialize_block(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    accepted();
    check_is_json(input);
    check(as_message.has_value() && *as_message == *parsed,
          "file text that reads does not read the same as a message");
    check_round_trip(*parsed, [](const std::vector<Block>& b) { return to_json(b, JsonStyle::pretty); },
                     "pretty blocks");
    for (const Block& block : *parsed) {
        JsonWriter w(JsonStyle::compact);
        serialize_block(w, block);
        const std::string text = std::move(w).take();
        auto again = read_json<Block>(text, JsonOrigin::message);
        check(again.has_value() && *again == block, "compact block round trip");
        (void)hash_block_header(block.header);
        (void)compute_block_merkle_root(block.transactions);
    }
}

bool custom_mutate(std::string& input, std::uint64_t random) { return mutate_json_document(input, random); }

}  // namespace vove::fuzz
