#pragma once
// chain.json read and written by the harnesses' own code, over a general
// JSON library (nlohmann) rather than the node's record readers and writers:
// a judge that read the node's file with the node's reader would share its
// faults, and a fixture written by the node's writer would hand the node
// back only what that writer can say.
//
// The layout is the node's: an object of "network", "blocks" (headers with
// hashes as 64 hex digits in byte order, transactions with scripts as
// arrays of byte values), "utxos" (outpoint and coin, ordered by the text
// "<txid hex>:<vout>") and "mempool", pretty printed with two spaces and
// no line feed at the end.
//
//   const auto file = judge::read_chain_text(text);         // none: not a chain.json
//   const std::string text = judge::chain_text(file);
//
// The official tip and tail files the fixtures serve are written here too.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ledger/records.h"

namespace vove::fuzz::judge {

// One stored coin: where it is, what it holds, the height of its block and
// whether a coinbase made it.
struct FileCoin {
    OutPoint at;
    TxOut out;
    std::uint32_t height = 0;
    bool coinbase = false;
    bool operator==(const FileCoin&) const = default;
};

struct ChainFile {
    std::string network;
    std::vector<Block> blocks;
    std::vector<FileCoin> utxos;
    std::vector<Transaction> mempool;
};

// Lowercase hex of bytes in their order: the judge's own, so a fault in
// the node's hex is not shared.
inline std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

namespace text_detail {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

inline Ordered bytes_json(const Bytes& bytes) {
    Ordered out = Ordered::array();
    for (const std::uint8_t b : bytes) out.push_back(b);
    return out;
}

inline Ordered outpoint_json(const OutPoint& at) {
    Ordered out = Ordered::object();
    out["txid"] = hex_of(at.txid);
    out["vout"] = at.vout;
    return out;
}

inline Ordered output_json(const TxOut& o) {
    Ordered out = Ordered::object();
    out["value"] = o.value;
    out["script_pubkey"] = bytes_json(o.script_pubkey);
    return out;
}

inline Ordered tx_json(const Transaction& tx) {
    Ordered out = Ordered::object();
    out["version"] = tx.version;
    Ordered inputs = Ordered::array();
    for (const TxIn& in : tx.inputs) {
        Ordered i = Ordered::object();
        i["previous_output"] = outpoint_json(in.previous_output);
        i["signature_script"] = bytes_json(in.signature_script);
        i["sequence"] = in.sequence;
        inputs.push_back(std::move(i));
    }
    out["inputs"] = std::move(inputs);
    Ordered outputs = Ordered::array();
    for (const TxOut& o : tx.outputs) outputs.push_back(output_json(o));
    out["outputs"] = std::move(outputs);
    out["locktime"] = tx.locktime;
    return out;
}

inline Ordered block_json(const Block& b) {
    Ordered header = Ordered::object();
    header["version"] = b.header.version;
    header["prev_block_hash"] = hex_of(b.header.prev_block_hash);
    header["merkle_root"] = hex_of(b.header.merkle_root);
    header["time"] = b.header.time;
    header["bits"] = b.header.bits;
    header["nonce"] = b.header.nonce;
    Ordered out = Ordered::object();
    out["header"] = std::move(header);
    Ordered txs = Ordered::array();
    for (const Transaction& tx : b.transactions) txs.push_back(tx_json(tx));
    out["transactions"] = std::move(txs);
    return out;
}

// Readers: none for a value of another shape. Objects must hold exactly
// the keys named.
inline bool keys_are(const Json& j, std::initializer_list<std::string_view> keys) {
    if (!j.is_object() || j.size() != keys.size()) return false;
    return std::ranges::all_of(keys, [&](std::string_view k) { return j.contains(std::string(k)); });
}

template <typename T>
std::optional<T> number(const Json& j) {
    if (!j.is_number_unsigned()) return std::nullopt;
    const std::uint64_t v = j.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(v);
}

inline std::optional<Bytes> bytes(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    Bytes out;
    out.reserve(j.size());
    for (const Json& e : j) {
        const auto b = number<std::uint8_t>(e);
        if (!b) return std::nullopt;
        out.push_back(*b);
    }
    return out;
}

inline std::optional<Hash32> hash(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    const std::string& s = j.get_ref<const std::string&>();
    if (s.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Hash32 out{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

inline std::optional<OutPoint> outpoint(const Json& j) {
    if (!keys_are(j, {"txid", "vout"})) return std::nullopt;
    const auto id = hash(j["txid"]);
    const auto vout = number<std::uint32_t>(j["vout"]);
    if (!id || !vout) return std::nullopt;
    return OutPoint{*id, *vout};
}

inline std::optional<TxOut> output(const Json& j) {
    if (!keys_are(j, {"value", "script_pubkey"})) return std::nullopt;
    const auto value = number<std::uint64_t>(j["value"]);
    auto script = bytes(j["script_pubkey"]);
    if (!value || !script) return std::nullopt;
    return TxOut{*value, std::move(*script)};
}

inline std::optional<Transaction> transaction(const Json& j) {
    if (!keys_are(j, {"version", "inputs", "outputs", "locktime"}) || !j["inputs"].is_array() ||
        !j["outputs"].is_array())
        return std::nullopt;
    Transaction tx;
    const auto version = number<std::uint32_t>(j["version"]);
    const auto locktime = number<std::uint32_t>(j["locktime"]);
    if (!version || !locktime) return std::nullopt;
    tx.version = *version;
    tx.locktime = *locktime;
    for (const Json& i : j["inputs"]) {
        if (!keys_are(i, {"previous_output", "signature_script", "sequence"})) return std::nullopt;
        const auto at = outpoint(i["previous_output"]);
        auto script = bytes(i["signature_script"]);
        const auto sequence = number<std::uint32_t>(i["sequence"]);
        if (!at || !script || !sequence) return std::nullopt;
        tx.inputs.push_back(TxIn{*at, std::move(*script), *sequence});
    }
    for (const Json& o : j["outputs"]) {
        auto out = output(o);
        if (!out) return std::nullopt;
        tx.outputs.push_back(std::move(*out));
    }
    return tx;
}

inline std::optional<Block> block(const Json& j) {
    if (!keys_are(j, {"header", "transactions"}) || !j["transactions"].is_array()) return std::nullopt;
    const Json& h = j["header"];
    if (!keys_are(h, {"version", "prev_block_hash", "merkle_root", "time", "bits", "nonce"})) return std::nullopt;
    const auto version = number<std::uint32_t>(h["version"]);
    const auto prev = hash(h["prev_block_hash"]);
    const auto root = hash(h["merkle_root"]);
    const auto time = number<std::uint32_t>(h["time"]);
    const auto bits = number<std::uint32_t>(h["bits"]);
    const auto nonce = number<std::uint32_t>(h["nonce"]);
    if (!version || !prev || !root || !time || !bits || !nonce) return std::nullopt;
    Block b;
    b.header = BlockHeader{*version, *prev, *root, *time, *bits, *nonce};
    for (const Json& t : j["transactions"]) {
        auto tx = transaction(t);
        if (!tx) return std::nullopt;
        b.transactions.push_back(std::move(*tx));
    }
    return b;
}

}  // namespace text_detail

// The text "<txid hex>:<vout>" the coins are ordered by.
inline std::string coin_order_key(const OutPoint& at) { return hex_of(at.txid) + ":" + std::to_string(at.vout); }

// The file's text, its coins put in their order; on one line when not
// `pretty` (a snapshot served in a seed, which must stay short).
inline std::string chain_text(const ChainFile& file, bool pretty = true) {
    using text_detail::Ordered;
    std::vector<std::pair<std::string, const FileCoin*>> coins;
    for (const FileCoin& c : file.utxos) coins.emplace_back(coin_order_key(c.at), &c);
    std::ranges::sort(coins, {}, &std::pair<std::string, const FileCoin*>::first);
    Ordered root = Ordered::object();
    root["network"] = file.network;
    Ordered blocks = Ordered::array();
    for (const Block& b : file.blocks) blocks.push_back(text_detail::block_json(b));
    root["blocks"] = std::move(blocks);
    Ordered utxos = Ordered::array();
    for (const auto& [key, c] : coins) {
        Ordered coin = Ordered::object();
        coin["tx_out"] = text_detail::output_json(c->out);
        coin["height"] = c->height;
        coin["is_coinbase"] = c->coinbase;
        Ordered entry = Ordered::object();
        entry["outpoint"] = text_detail::outpoint_json(c->at);
        entry["coin"] = std::move(coin);
        utxos.push_back(std::move(entry));
    }
    root["utxos"] = std::move(utxos);
    Ordered mempool = Ordered::array();
    for (const Transaction& tx : file.mempool) mempool.push_back(text_detail::tx_json(tx));
    root["mempool"] = std::move(mempool);
    return root.dump(pretty ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An official tip file naming `hash` at `height` (no digest, no date),
// pretty printed as the operator's publisher writes it.
inline std::string official_tip_text(const std::string& network, std::uint32_t height, const Hash32& hash) {
    text_detail::Ordered tip = text_detail::Ordered::object();
    tip["network"] = network;
    tip["height"] = height;
    tip["tip_hash"] = hex_of(hash);
    tip["chain_sha256"] = nullptr;
    tip["published_at_unix"] = nullptr;
    return tip.dump(2, ' ', false, text_detail::Ordered::error_handler_t::replace);
}

// An official tail file of `blocks` from `start`, ending at the tip of
// `tip_height` and `tip_hash`, on one line.
inline std::string official_tail_text(const std::string& network, std::uint32_t start, std::uint32_t tip_height,
                                      const Hash32& tip_hash, std::span<const Block> blocks) {
    text_detail::Ordered tail = text_detail::Ordered::object();
    tail["network"] = network;
    tail["start_height"] = start;
    tail["tip_height"] = tip_height;
    tail["tip_hash"] = hex_of(tip_hash);
    text_detail::Ordered list = text_detail::Ordered::array();
    for (const Block& b : blocks) list.push_back(text_detail::block_json(b));
    tail["blocks"] = std::move(list);
    return tail.dump(-1, ' ', false, text_detail::Ordered::error_handler_t::replace);
}

// chain.json's record; none for text that is not JSON of that shape.
inline std::optional<ChainFile> read_chain_text(std::string_view text) {
    using text_detail::Json;
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !text_detail::keys_are(j, {"network", "blocks", "utxos", "mempool"}) ||
        !j["network"].is_string() || !j["blocks"].is_array() || !j["utxos"].is_array() || !j["mempool"].is_array())
        return std::nullopt;
    ChainFile file;
    file.network = j["network"].get<std::string>();
    for (const Json& b : j["blocks"]) {
        auto block = text_detail::block(b);
        if (!block) return std::nullopt;
        file.blocks.push_back(std::move(*block));
    }
    for (const Json& u : j["utxos"]) {
        if (!text_detail::keys_are(u, {"outpoint", "coin"}) ||
            !text_detail::keys_are(u["coin"], {"tx_out", "height", "is_coinbase"}) ||
            !u["coin"]["is_coinbase"].is_boolean())
            return std::nullopt;
        const auto at = text_detail::outpoint(u["outpoint"]);
        auto out = text_detail::output(u["coin"]["tx_out"]);
        const auto height = text_detail::number<std::uint32_t>(u["coin"]["height"]);
        if (!at || !out || !height) return std::nullopt;
        file.utxos.push_back(FileCoin{*at, std::move(*out), *height, u["coin"]["is_coinbase"].get<bool>()});
    }
    for (const Json& t : j["mempool"]) {
        auto tx = text_detail::transaction(t);
        if (!tx) return std::nullopt;
        file.mempool.push_back(std::move(*tx));
    }
    return file;
}

}  // namespace vove::fuzz::judge
