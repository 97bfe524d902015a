#pragma once
// The JSON mapping of the chain records: one key list per record, written
// compact (peer messages) or pretty (files) and read back by the strict
// record reader of json_reader.h.
//
//   std::string line = to_json(block, JsonStyle::compact);
//   JsonWriter w(JsonStyle::pretty); write_json(w, tx);           // any record
//   Result<std::vector<Block>> blocks = deserialize_block(text);  // file text
//   Result<Transaction> tx = read_json<Transaction>(member, JsonOrigin::message);

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/records.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace vove {

// A hash as its 64 hex digits (either case on reading).
template <>
struct JsonValue<Hash32> {
    static constexpr std::string_view expected = "a string";
    static Status read(Hash32& out, const JsonScalar& value);
    static void write(JsonWriter& w, const Hash32& value) { w.hash(value); }
};

// The element of a headers reply: the header with its height and its hash
// text (held as text, never decoded).
struct IndexedHeader {
    std::uint32_t height = 0;
    std::string hash;
    BlockHeader header;
    bool operator==(const IndexedHeader&) const = default;
};

template <>
struct JsonRecord<OutPoint> {
    static constexpr std::string_view name = "OutPoint";
    static constexpr std::array fields{json_field<&OutPoint::txid>("txid"),
                                       json_field<&OutPoint::vout>("vout")};
};

template <>
struct JsonRecord<TxIn> {
    static constexpr std::string_view name = "TxIn";
    static constexpr std::array fields{json_field<&TxIn::previous_output>("previous_output"),
                                       json_field<&TxIn::signature_script>("signature_script"),
                                       json_field<&TxIn::sequence>("sequence")};
};

template <>
struct JsonRecord<TxOut> {
    static constexpr std::string_view name = "TxOut";
    static constexpr std::array fields{json_field<&TxOut::value>("value"),
                                       json_field<&TxOut::script_pubkey>("script_pubkey")};
};

template <>
struct JsonRecord<Transaction> {
    static constexpr std::string_view name = "Transaction";
    static constexpr std::array fields{json_field<&Transaction::version>("version"),
                                       json_field<&Transaction::inputs>("inputs"),
                                       json_field<&Transaction::outputs>("outputs"),
                                       json_field<&Transaction::locktime>("locktime")};
};

template <>
struct JsonRecord<BlockHeader> {
    static constexpr std::string_view name = "BlockHeader";
    static constexpr std::array fields{json_field<&BlockHeader::version>("version"),
                                       json_field<&BlockHeader::prev_block_hash>("prev_block_hash"),
                                       json_field<&BlockHeader::merkle_root>("merkle_root"),
                                       json_field<&BlockHeader::time>("time"),
                                       json_field<&BlockHeader::bits>("bits"),
                                       json_field<&BlockHeader::nonce>("nonce")};
};

template <>
struct JsonRecord<Block> {
    static constexpr std::string_view name = "Block";
    static constexpr std::array fields{json_field<&Block::header>("header"),
                                       json_field<&Block::transactions>("transactions")};
};

template <>
struct JsonRecord<CoinRecord> {
    static constexpr std::string_view name = "CoinRecord";
    static constexpr std::array fields{json_field<&CoinRecord::tx_out>("tx_out"),
                                       json_field<&CoinRecord::height>("height"),
                                       json_field<&CoinRecord::is_coinbase>("is_coinbase")};
};

template <>
struct JsonRecord<IndexedHeader> {
    static constexpr std::string_view name = "IndexedHeader";
    static constexpr std::array fields{json_field<&IndexedHeader::height>("height"),
                                       json_field<&IndexedHeader::hash>("hash"),
                                       json_field<&IndexedHeader::header>("header")};
};

// Compact writers of peer messages (the writer's style decides the layout;
// these names are the ones the message encoder uses).
void serialize_block(JsonWriter& w, const Block& block);
// Writes the member "header" with its object (inside a Block or an IndexedHeader).
void serialize_block_header(JsonWriter& w, const BlockHeader& header);
void serialize_transaction(JsonWriter& w, const Transaction& tx);
// A transaction at the writer's current indentation, in the pretty layout.
void serialize_transaction_pretty(JsonWriter& w, const Transaction& tx);

// Readers of file text (errors carry " at line L column C").
// A JSON array of blocks (chain.json's and a tail snapshot's "blocks").
Result<std::vector<Block>> deserialize_block(std::string_view text);
Result<Transaction> deserialize_transaction(std::string_view text);
Result<Hash32> deserialize_hash32(std::string_view text);

}  // namespace vove
