#include "ledger/json.h"

namespace vove {

void serialize_block(JsonWriter& w, const Block& block) { write_json(w, block); }

void serialize_block_header(JsonWriter& w, const BlockHeader& header) {
    w.key("header");
    write_json(w, header);
}

void serialize_transaction(JsonWriter& w, const Transaction& tx) { write_json(w, tx); }

void serialize_transaction_pretty(JsonWriter& w, const Transaction& tx) { write_json(w, tx); }

Result<std::vector<Block>> deserialize_block(std::string_view text) {
    return read_json<std::vector<Block>>(text);
}

Result<Transaction> deserialize_transaction(std::string_view text) { return read_json<Transaction>(text); }

Result<Hash32> deserialize_hash32(std::string_view text) { return read_json<Hash32>(text); }

}  // namespace vove
