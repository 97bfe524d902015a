#pragma once
// The peer messages and their JSON form. Every conversation between nodes
// (sessions, sync passes, relays, probes, fetches) uses this one codec: one
// compact JSON object per message, tagged by its "type" member.
//
//   std::string line = encode_wire_message(msg::Ping{42});   // {"type":"ping","nonce":42}
//   Result<WireMessage> m = decode_wire_message(line);      // errors end " at line L column C"
//
// Decoding takes the object form (members in any order, "type" anywhere,
// unknown members ignored) and the positional array form (["ping",42]).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ledger/json.h"
#include "ledger/records.h"
#include "peers/observed_peer.h"
#include "util/error.h"

namespace vove {

namespace msg {

struct Version {
    std::uint32_t protocol = 0;
    std::string network;
    std::string magic;
    std::string user_agent;
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string work;
    std::string genesis_hash;
    std::string listen_addr;
    std::string node_id;
    std::string role;
    std::string miner_address;
    bool operator==(const Version&) const = default;
};
struct Inv {
    std::uint32_t height = 0;
    std::string tip_hash;
    std::string work;
    bool operator==(const Inv&) const = default;
};
struct GetHeaders {
    std::uint32_t from_height = 0;
    bool operator==(const GetHeaders&) const = default;
};
struct Headers {
    std::vector<IndexedHeader> headers;
    bool operator==(const Headers&) const = default;
};
struct GetChain {
    std::uint32_t from_height = 0;
    bool operator==(const GetChain&) const = default;
};
struct Chain {
    std::uint32_t start_height = 0;
    std::vector<vove::Block> blocks;
    bool operator==(const Chain&) const = default;
};
struct Block {
    vove::Block block;
    bool operator==(const Block&) const = default;
};
struct Tx {
    Transaction tx;
    bool operator==(const Tx&) const = default;
};
struct GetMempool {
    bool operator==(const GetMempool&) const = default;
};
struct Mempool {
    std::vector<Transaction> txs;
    bool operator==(const Mempool&) const = default;
};
struct GetAddr {
    bool operator==(const GetAddr&) const = default;
};
struct Addr {
    std::vector<std::string> addrs;
    bool operator==(const Addr&) const = default;
};
struct GetPeerList {
    bool operator==(const GetPeerList&) const = default;
};
struct PeerList {
    std::vector<P2PObservedPeer> peers;
    bool operator==(const PeerList&) const = default;
};
struct Ping {
    std::uint64_t nonce = 0;
    bool operator==(const Ping&) const = default;
};
struct Pong {
    std::uint64_t nonce = 0;
    bool operator==(const Pong&) const = default;
};
struct Reject {
    std::string reason;
    bool operator==(const Reject&) const = default;
};

}  // namespace msg

// The seventeen messages, in the order of their tags below.
using WireMessage =
    std::variant<msg::Version, msg::Inv, msg::GetHeaders, msg::Headers, msg::GetChain, msg::Chain,
                 msg::Block, msg::Tx, msg::GetMempool, msg::Mempool, msg::GetAddr, msg::Addr,
                 msg::GetPeerList, msg::PeerList, msg::Ping, msg::Pong, msg::Reject>;

inline constexpr std::array<std::string_view, std::variant_size_v<WireMessage>> kWireTags{
    "version", "inv",      "get_headers", "headers",       "get_chain", "chain",
    "block",   "tx",       "get_mempool", "mempool",       "get_addr",  "addr",
    "get_peer_list", "peer_list", "ping", "pong", "reject"};

// The "type" tag of a message.
std::string_view wire_message_tag(const WireMessage& message);

// The variant index whose tag equals `tag` exactly, or the "unknown variant"
// error that lists every tag.
Result<std::size_t> wire_message_tag_from_str(std::string_view tag);

// One compact JSON object, never holding a line feed byte.
std::string encode_wire_message(const WireMessage& message);
void encode_wire_message(JsonWriter& writer, const WireMessage& message);

// Reads one message from `text`; only JSON white space may follow it. At most
// 127 levels of nesting, counted over every value of the line, read or not.
Result<WireMessage> decode_wire_message(std::string_view text);

// A `chain` line in the form the encoder writes, its blocks read across
// cores; none for a line in any other form or one that does not read (only
// the whole line's decode then knows the error and its position). A message
// it gives is the one decode_wire_message gives for the line.
std::optional<msg::Chain> decode_chain_in_parts(std::string_view text);

// Below this a line is decoded on its caller's thread alone: a page of a
// few dozen blocks gains little from waking other cores, which may have work
// of their own.
inline constexpr std::size_t kWireAcrossCoresBytes = std::size_t{64} << 10;

// decode_wire_message, with a long `chain` line read across cores: the same
// message or the same error, sooner (the whole 500-block page a catch-up
// pulls takes a few milliseconds on one core).
Result<WireMessage> decode_wire_message_across_cores(std::string_view text);

// The message's line as sent: encode_wire_message and its '\n', with the
// blocks of a long `chain` message written across cores (each block's text
// stands alone in the compact form, so the parts joined are the same bytes).
std::string encode_wire_line(const WireMessage& message);
// A `chain` message with at least this many blocks is written across cores.
inline constexpr std::size_t kWireAcrossCoresBlocks = 64;

// ---- record descriptions of the message bodies ----

template <>
struct JsonRecord<msg::Version> {
    static constexpr std::string_view name = "variant WireMessage::Version";
    static constexpr std::array fields{
        json_field<&msg::Version::protocol>("protocol"),     json_field<&msg::Version::network>("network"),
        json_field<&msg::Version::magic>("magic"),           json_field<&msg::Version::user_agent>("user_agent"),
        json_field<&msg::Version::height>("height"),         json_field<&msg::Version::tip_hash>("tip_hash"),
        json_field<&msg::Version::work>("work"),             json_field<&msg::Version::genesis_hash>("genesis_hash"),
        json_field<&msg::Version::listen_addr>("listen_addr"), json_field<&msg::Version::node_id>("node_id"),
        json_field<&msg::Version::role>("role"),             json_field<&msg::Version::miner_address>("miner_address")};
};
template <>
struct JsonRecord<msg::Inv> {
    static constexpr std::string_view name = "variant WireMessage::Inv";
    static constexpr std::array fields{json_field<&msg::Inv::height>("height"),
                                       json_field<&msg::Inv::tip_hash>("tip_hash"),
                                       json_field<&msg::Inv::work>("work")};
};
template <>
struct JsonRecord<msg::GetHeaders> {
    static constexpr std::string_view name = "variant WireMessage::GetHeaders";
    static constexpr std::array fields{json_field<&msg::GetHeaders::from_height>("from_height")};
};
template <>
struct JsonRecord<msg::Headers> {
    static constexpr std::string_view name = "variant WireMessage::Headers";
    static constexpr std::array fields{json_field<&msg::Headers::headers>("headers")};
};
template <>
struct JsonRecord<msg::GetChain> {
    static constexpr std::string_view name = "variant WireMessage::GetChain";
    static constexpr std::array fields{json_field<&msg::GetChain::from_height>("from_height")};
};
template <>
struct JsonRecord<msg::Chain> {
    static constexpr std::string_view name = "variant WireMessage::Chain";
    static constexpr std::array fields{json_field<&msg::Chain::start_height>("start_height"),
                                       json_field<&msg::Chain::blocks>("blocks")};
};
template <>
struct JsonRecord<msg::Block> {
    static constexpr std::string_view name = "variant WireMessage::Block";
    static constexpr std::array fields{json_field<&msg::Block::block>("block")};
};
template <>
struct JsonRecord<msg::Tx> {
    static constexpr std::string_view name = "variant WireMessage::Tx";
    static constexpr std::array fields{json_field<&msg::Tx::tx>("tx")};
};
template <>
struct JsonRecord<msg::GetMempool> {
    static constexpr std::string_view name = "variant WireMessage::GetMempool";
    static constexpr std::array<JsonFieldDesc, 0> fields{};
};
template <>
struct JsonRecord<msg::Mempool> {
    static constexpr std::string_view name = "variant WireMessage::Mempool";
    static constexpr std::array fields{json_field<&msg::Mempool::txs>("txs")};
};
template <>
struct JsonRecord<msg::GetAddr> {
    static constexpr std::string_view name = "variant WireMessage::GetAddr";
    static constexpr std::array<JsonFieldDesc, 0> fields{};
};
template <>
struct JsonRecord<msg::Addr> {
    static constexpr std::string_view name = "variant WireMessage::Addr";
    static constexpr std::array fields{json_field<&msg::Addr::addrs>("addrs")};
};
template <>
struct JsonRecord<msg::GetPeerList> {
    static constexpr std::string_view name = "variant WireMessage::GetPeerList";
    static constexpr std::array<JsonFieldDesc, 0> fields{};
};
template <>
struct JsonRecord<msg::PeerList> {
    static constexpr std::string_view name = "variant WireMessage::PeerList";
    static constexpr std::array fields{json_field<&msg::PeerList::peers>("peers")};
};
template <>
struct JsonRecord<msg::Ping> {
    static constexpr std::string_view name = "variant WireMessage::Ping";
    static constexpr std::array fields{json_field<&msg::Ping::nonce>("nonce")};
};
template <>
struct JsonRecord<msg::Pong> {
    static constexpr std::string_view name = "variant WireMessage::Pong";
    static constexpr std::array fields{json_field<&msg::Pong::nonce>("nonce")};
};
template <>
struct JsonRecord<msg::Reject> {
    static constexpr std::string_view name = "variant WireMessage::Reject";
    static constexpr std::array fields{json_field<&msg::Reject::reason>("reason")};
};

}  // namespace vove
