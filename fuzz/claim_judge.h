#pragma once
// The judge's own reading of Rurud vaults and claims (chain_oracle.h calls
// it), written from the records' texts with none of the node's parsers:
// a claim is a spend no signature authorises, so a fault in how the node
// reads one is theft, and a judge that shared the node's reading would
// share the fault.
//
// A vault is an output whose whole script is
//   BLAST1|vault|<asset>|<creator address>|<code hash>|<per claim>|<claims left>
// and a claim a transaction of exactly one input whose whole signature
// script is
//   BLAST1|claim|<claimant address>|<code>
// Anything that does not read as such a record is an ordinary output or
// script: a malformed claim is an ordinary spend, which its missing
// signature then fails.
//
//   if (const auto fault = rurud::vault_outputs_fault(tx, height, network, prefix)) ...
//   if (const auto claim = rurud::claim_of(tx, prefix)) fault = rurud::claim_fault(tx, *claim, coin, height, ...);

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ledger/records.h"
#include "oracle_bytes.h"

namespace vove::fuzz::rurud {

using u128 = unsigned __int128;

inline std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The code point starting at `at`, and its length; none when the bytes
// there are not UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included).
struct CodePoint {
    char32_t value;
    std::size_t length;
};

inline std::optional<CodePoint> code_point_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    char32_t value = 0, least = 0;
    if ((lead & 0xe0) == 0xc0) length = 2, value = lead & 0x1f, least = 0x80;
    else if ((lead & 0xf0) == 0xe0) length = 3, value = lead & 0x0f, least = 0x800;
    else if ((lead & 0xf8) == 0xf0) length = 4, value = lead & 0x07, least = 0x10000;
    else return std::nullopt;
    if (at + length > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return std::nullopt;
        value = value << 6 | (byte(at + i) & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
    return CodePoint{value, length};
}

inline bool utf8(std::string_view s) {
    for (std::size_t at = 0; at < s.size();) {
        const auto cp = code_point_at(s, at);
        if (!cp) return false;
        at += cp->length;
    }
    return true;
}

// The characters Unicode counts as white space.
inline bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// `s` (valid UTF-8) without white space at either end.
inline std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto cp = code_point_at(s, begin);
        if (!cp || !white(cp->value)) break;
        begin += cp->length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xc0) == 0x80) --start;
        const auto cp = code_point_at(s, start);
        if (!cp || start + cp->length != end || !white(cp->value)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

inline std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t bar = s.find('|', at);
        out.push_back(s.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
        if (bar == std::string_view::npos) return out;
        at = bar + 1;
    }
}

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) out += kDigits[b >> 4], out += kDigits[b & 15];
    return out;
}

// An address's four check bytes: the first of SHA-256d over the prefix's
// letters and the key hash.
inline std::array<std::uint8_t, 4> address_check(std::string_view prefix, const judge::Digest20& hash) {
    Bytes data(prefix.begin(), prefix.end());
    data.insert(data.end(), hash.begin(), hash.end());
    const Hash32 digest = judge::double_sha(data);
    return {digest[0], digest[1], digest[2], digest[3]};
}

// An address's text: prefix, "1", the key hash and check bytes in lower-case hex.
inline std::string address_text(std::string_view prefix, const judge::Digest20& hash) {
    const auto sum = address_check(prefix, hash);
    return std::string(prefix) + "1" + lower_hex(hash) + lower_hex(sum);
}

// The key hash `text` names when it is an address of `prefix` (white space
// around it allowed, hex digits of either case).
inline std::optional<judge::Digest20> address_hash(std::string_view text, std::string_view prefix) {
    text = trim(text);
    const std::size_t one = text.find('1');
    if (one == std::string_view::npos || one == 0 || text.size() - one - 1 != 48) return std::nullopt;
    const std::string_view letters = text.substr(0, one), body = text.substr(one + 1);
    if (!std::ranges::all_of(letters, [](char c) { return c >= 'a' && c <= 'z'; }) || letters != prefix || prefix.empty())
        return std::nullopt;
    std::array<std::uint8_t, 24> bytes{};
    for (std::size_t i = 0; i < 24; ++i) {
        const int hi = hex_digit(body[2 * i]), lo = hex_digit(body[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    judge::Digest20 hash{};
    std::copy(bytes.begin(), bytes.begin() + 20, hash.begin());
    if (!std::equal(bytes.begin() + 20, bytes.end(), address_check(prefix, hash).begin())) return std::nullopt;
    return hash;
}

// The code's hash in lower-case hex: SHA-256 of the code without the white
// space around it, which must be 12 to 128 bytes of letters, digits, "-"
// and "_"; none otherwise.
inline std::optional<std::string> code_hash(std::string_view code) {
    code = trim(code);
    if (code.size() < 12 || code.size() > 128) return std::nullopt;
    for (const char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return std::nullopt;
    return lower_hex(judge::single_sha({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()}));
}

// An unsigned decimal of at most `limit`: digits after at most one "+".
inline std::optional<u128> decimal(std::string_view s, u128 limit) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    u128 n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<unsigned>(c - '0');
        if (n > (limit - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

inline std::string decimal_text(u128 n) {
    std::string out;
    do out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10))), n /= 10;
    while (n != 0);
    return out;
}

struct Vault {
    std::string asset;    // "ZAV" or "YOV"
    std::string creator;  // as written, without the white space around it
    judge::Digest20 creator_hash{};
    std::string code_hash;  // 64 lower-case hex digits
    u128 per_claim = 0;
    std::uint32_t claims_left = 0;
};

struct Claim {
    judge::Digest20 claimant{};
    std::string code;
};

// The fields of a whole "BLAST1|<kind>|..." record of valid UTF-8.
inline std::optional<std::vector<std::string_view>> record_fields(std::span<const std::uint8_t> script,
                                                                  std::string_view kind) {
    const std::string_view s = text_of(script);
    if (s.size() < 7 || !s.starts_with("BLAST1|") || !utf8(s)) return std::nullopt;
    auto parts = fields(s);
    if (parts.size() < 2 || parts[0] != "BLAST1" || parts[1] != kind) return std::nullopt;
    return parts;
}

inline std::optional<Vault> vault_of(std::span<const std::uint8_t> script, std::string_view prefix) {
    const auto f = record_fields(script, "vault");
    if (!f || f->size() != 7) return std::nullopt;
    Vault v;
    for (const char c : trim((*f)[2])) v.asset += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (v.asset != "ZAV" && v.asset != "YOV") return std::nullopt;
    v.creator = std::string(trim((*f)[3]));
    const auto creator = address_hash(v.creator, prefix);
    if (!creator) return std::nullopt;
    v.creator_hash = *creator;
    for (const char c : trim((*f)[4])) v.code_hash += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (v.code_hash.size() != 64 || !std::ranges::all_of(v.code_hash, [](char c) { return hex_digit(c) >= 0; }))
        return std::nullopt;
    // Both counts are unsigned decimals, which may carry one leading "+".
    const auto per = decimal((*f)[5], ~u128{0});
    const auto left = decimal((*f)[6], 0xffffffffu);
    if (!per || !left || *per == 0 || *left == 0) return std::nullopt;
    v.per_claim = *per;
    v.claims_left = static_cast<std::uint32_t>(*left);
    return v;
}

inline std::optional<Claim> claim_record_of(std::span<const std::uint8_t> script, std::string_view prefix) {
    const auto f = record_fields(script, "claim");
    if (!f || f->size() != 4) return std::nullopt;
    const auto claimant = address_hash((*f)[2], prefix);
    if (!claimant || !code_hash((*f)[3])) return std::nullopt;
    return Claim{*claimant, std::string(trim((*f)[3]))};
}

// The claim `tx` makes: its one input's script read as a claim record.
inline std::optional<Claim> claim_of(const Transaction& tx, std::string_view prefix) {
    if (tx.inputs.size() != 1) return std::nullopt;
    return claim_record_of(tx.inputs[0].signature_script, prefix);
}

// The vault record a claim must leave behind: the asset and code hash as
// read, the creator's address in its own form, one claim less.
inline std::string vault_record(std::string_view asset, std::string_view prefix, const judge::Digest20& creator,
                                std::string_view hash, u128 per_claim, std::uint32_t claims_left) {
    return "BLAST1|vault|" + std::string(asset) + "|" + address_text(prefix, creator) + "|" + std::string(hash) + "|" +
           decimal_text(per_claim) + "|" + std::to_string(claims_left);
}

// Whether `why`, a judge's refusal, is one of the rules here.
inline bool rurud_fault(std::string_view why) { return why.starts_with("Rurud: "); }

// Whether a script of `tx` is written as a Rurud record, read as one or not
// (a claim of two inputs is an ordinary spend, unsigned).
inline bool carries_record(const Transaction& tx) {
    const auto record = [](const Bytes& script) { return text_of(script).starts_with("BLAST1|"); };
    return std::ranges::any_of(tx.outputs, [&](const TxOut& o) { return record(o.script_pubkey); }) ||
           std::ranges::any_of(tx.inputs, [&](const TxIn& in) { return record(in.signature_script); });
}

// The first height vaults and claims are allowed at.
inline std::uint32_t activation_height(std::string_view network) {
    if (network == "mainnet") return 10600;
    if (network == "testnet") return 3420;
    return 1;
}

inline constexpr u128 kU64Limit = u128{1} << 64;

// Why the vault outputs of `tx` (neither a coinbase nor a pool share) are
// refused at `height`, if they are: none before activation, one at most,
// 256 claims at most, a ZAV vault holding exactly its claims' worth.
inline std::optional<std::string_view> vault_outputs_fault(const Transaction& tx, std::uint32_t height,
                                                           std::string_view network, std::string_view prefix) {
    std::vector<std::pair<Vault, std::uint64_t>> vaults;
    for (const TxOut& o : tx.outputs)
        if (auto v = vault_of(o.script_pubkey, prefix)) vaults.emplace_back(std::move(*v), o.value);
    if (vaults.empty()) return std::nullopt;
    if (height < activation_height(network)) return "Rurud: a vault is made before Rurud activates";
    if (vaults.size() > 1) return "Rurud: a transaction makes more than one vault";
    const auto& [v, value] = vaults.front();
    if (v.claims_left > 256) return "Rurud: a vault holds more than 256 claims";
    if (v.asset != "ZAV") return std::nullopt;
    if (v.per_claim >= kU64Limit) return "Rurud: a vault's claim is past 64 bits";
    const u128 total = v.per_claim * v.claims_left;
    if (total >= kU64Limit) return "Rurud: a vault's claims total past 64 bits";
    if (total != value) return "Rurud: a vault does not hold its claims' worth";
    return std::nullopt;
}

// The coin a claim spends, when the chain holds it.
struct SpentCoin {
    std::uint64_t value;
    std::span<const std::uint8_t> script;
};

// Why `claim` (of `tx`) is refused at `height`, if it is. Its coin must be a
// ZAV vault of the network whose code hash is the code's; it pays one share
// to the claimant first and, unless it takes the last claim or all the
// vault holds, leaves the rest in the same vault with one claim less.
inline std::optional<std::string_view> claim_fault(const Transaction& tx, const Claim& claim,
                                                   std::optional<SpentCoin> coin, std::uint32_t height,
                                                   std::string_view network, std::string_view prefix) {
    if (height < activation_height(network)) return "Rurud: a claim is made before Rurud activates";
    if (tx.outputs.size() != 1 && tx.outputs.size() != 2) return "Rurud: a claim has other than one or two outputs";
    if (!coin) return "Rurud: a claim spends a coin the chain never made or spent before";
    const auto v = vault_of(coin->script, prefix);
    if (!v) return "Rurud: a claim spends a coin that is no vault";
    if (v->asset != "ZAV") return "Rurud: a claim spends a vault of another asset";
    if (code_hash(claim.code) != v->code_hash) return "Rurud: a claim's code is not its vault's";
    if (v->per_claim >= kU64Limit) return "Rurud: a claim's share is past 64 bits";
    const auto per = static_cast<std::uint64_t>(v->per_claim);
    if (coin->value < per) return "Rurud: a claim takes more than its vault holds";
    if (tx.outputs[0].value != per) return "Rurud: a claim pays the claimant other than one share";
    if (tx.outputs[0].script_pubkey != judge::pay_to_key_hash(claim.claimant))
        return "Rurud: a claim pays its share to another than the claimant";
    if (v->claims_left < 2 || coin->value == per) {
        if (tx.outputs.size() != 1) return "Rurud: the last claim of a vault makes another output";
        return std::nullopt;
    }
    if (tx.outputs.size() != 2) return "Rurud: a claim does not leave the rest in its vault";
    if (tx.outputs[1].value != coin->value - per) return "Rurud: a claim leaves another amount in its vault";
    const std::string next = vault_record(v->asset, prefix, v->creator_hash, v->code_hash, v->per_claim, v->claims_left - 1);
    if (text_of(tx.outputs[1].script_pubkey) != next) return "Rurud: a claim leaves its vault under another record";
    return std::nullopt;
}

}  // namespace vove::fuzz::rurud
