#include "ledger/json.h"

#include "ledger/encoding.h"

namespace vove {

Status JsonValue<Hash32>::read(Hash32& out, const JsonScalar& value) {
    if (value.kind != JsonScalar::Kind::string) return std::unexpected(json_invalid_type(value, expected));
    auto h = parse_hash32(value.text);
    if (!h) return std::unexpected(std::move(h).error());
    out = *h;
    return {};
}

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
