#pragma once
// chain.json as the harness writes it, with none of the node's writers or
// digests: a chain the judge accepted (chain_oracle.h), with the coins the
// judge made of it and no mempool. A node must open what it would have
// written itself for a valid chain; a writer of its own that shared a
// fault with the reader would hide it.
//
//   const JudgedChain judged = judge_chain(blocks, genesis, rules);
//   const std::string text = own_chain_json("regtest", blocks, judged.coins);

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ledger/records.h"
#include "chain_oracle.h"

namespace vove::fuzz {

namespace own_json {

inline void hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out += '"';
}

inline void byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(bytes[i]);
    }
    out += ']';
}

// A JSON string: quotes, back slashes and control characters escaped.
inline void text(std::string& out, std::string_view value) {
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            out += kDigits[(c >> 4) & 15];
            out += kDigits[c & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

inline void outpoint(std::string& out, const Hash32& txid, std::uint32_t vout) {
    out += "{\"txid\":";
    hex(out, txid);
    out += ",\"vout\":" + std::to_string(vout) + "}";
}

inline void tx_out(std::string& out, std::uint64_t value, std::span<const std::uint8_t> script) {
    out += "{\"value\":" + std::to_string(value) + ",\"script_pubkey\":";
    byte_list(out, script);
    out += '}';
}

inline void transaction(std::string& out, const Transaction& tx) {
    out += "{\"version\":" + std::to_string(tx.version) + ",\"inputs\":[";
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const TxIn& in = tx.inputs[i];
        if (i > 0) out += ',';
        out += "{\"previous_output\":";
        outpoint(out, in.previous_output.txid, in.previous_output.vout);
        out += ",\"signature_script\":";
        byte_list(out, in.signature_script);
        out += ",\"sequence\":" + std::to_string(in.sequence) + "}";
    }
    out += "],\"outputs\":[";
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
        if (i > 0) out += ',';
        tx_out(out, tx.outputs[i].value, tx.outputs[i].script_pubkey);
    }
    out += "],\"locktime\":" + std::to_string(tx.locktime) + "}";
}

inline void block(std::string& out, const Block& b) {
    const BlockHeader& h = b.header;
    out += "{\"header\":{\"version\":" + std::to_string(h.version) + ",\"prev_block_hash\":";
    hex(out, h.prev_block_hash);
    out += ",\"merkle_root\":";
    hex(out, h.merkle_root);
    out += ",\"time\":" + std::to_string(h.time) + ",\"bits\":" + std::to_string(h.bits) +
           ",\"nonce\":" + std::to_string(h.nonce) + "},\"transactions\":[";
    for (std::size_t i = 0; i < b.transactions.size(); ++i) {
        if (i > 0) out += ',';
        transaction(out, b.transactions[i]);
    }
    out += "]}";
}

}  // namespace own_json

inline std::string own_chain_json(std::string_view network, std::span<const Block> blocks,
                                  const std::map<std::pair<Hash32, std::uint32_t>, JudgedCoin>& coins) {
    std::string out = "{\"network\":";
    own_json::text(out, network);
    out += ",\"blocks\":[";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += ',';
        own_json::block(out, blocks[i]);
    }
    out += "],\"utxos\":[";
    bool first = true;
    for (const auto& [at, coin] : coins) {
        if (!first) out += ',';
        first = false;
        out += "{\"outpoint\":";
        own_json::outpoint(out, at.first, at.second);
        out += ",\"coin\":{\"tx_out\":";
        own_json::tx_out(out, coin.value, coin.script);
        out += ",\"height\":" + std::to_string(coin.height) + ",\"is_coinbase\":" + (coin.coinbase ? "true" : "false") +
               "}}";
    }
    out += "],\"mempool\":[]}\n";
    return out;
}

}  // namespace vove::fuzz
