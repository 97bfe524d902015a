#include "ledger/address.h"

#include <algorithm>
#include <cstring>

#include "ledger/hash.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::size_t kBodyHexLen = 48;  // 20 hash bytes + 4 checksum bytes

bool is_prefix_char(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::array<std::uint8_t, 4> compute_address_checksum(std::string_view prefix, const Hash20& hash) {
    // Prefixes are short; a stack buffer covers every real one without allocating.
    Hash32 digest;
    if (prefix.size() <= 64) {
        std::uint8_t buf[84];
        std::memcpy(buf, prefix.data(), prefix.size());
        std::memcpy(buf + prefix.size(), hash.data(), hash.size());
        digest = sha256d(std::span<const std::uint8_t>(buf, prefix.size() + hash.size()));
    } else {
        Bytes buf(prefix.begin(), prefix.end());
        buf.insert(buf.end(), hash.begin(), hash.end());
        digest = sha256d(buf);
    }
    return {digest[0], digest[1], digest[2], digest[3]};
}

Result<Address> parse_address(std::string_view text) {
    text = trim_ws(text);
    const std::size_t sep = text.find('1');
    if (sep == std::string_view::npos) return fail("address missing separator");
    const std::string_view prefix = text.substr(0, sep);
    const std::string_view body = text.substr(sep + 1);
    if (prefix.empty() || body.size() != kBodyHexLen) return fail("invalid address format");
    if (!std::all_of(prefix.begin(), prefix.end(), is_prefix_char)) return fail("invalid address format");
    std::array<std::uint8_t, 24> raw;
    VOVE_CHECK(decode_hex_into(body, raw, "invalid address format"));
    Address out;
    out.prefix = std::string(prefix);
    std::memcpy(out.hash160.data(), raw.data(), 20);
    const auto checksum = compute_address_checksum(prefix, out.hash160);
    if (std::memcmp(checksum.data(), raw.data() + 20, 4) != 0) return fail("invalid address checksum");
    return out;
}

Result<Address> parse_network_address(std::string_view text, std::string_view expected_prefix) {
    Address address = VOVE_TRY(parse_address(text));
    if (address.prefix != expected_prefix) return fail("address prefix mismatch");
    return address;
}

void append_address(std::string& out, const Address& address) {
    out += address.prefix;
    out += '1';
    append_hex(out, address.hash160);
    append_hex(out, compute_address_checksum(address.prefix, address.hash160));
}

std::string format_address(const Address& address) {
    std::string out;
    out.reserve(address.prefix.size() + 1 + kBodyHexLen);
    append_address(out, address);
    return out;
}

P2pkhScript p2pkh_script_for_hash(const Hash20& hash160) {
    P2pkhScript s{};
    s[0] = 0x76;
    s[1] = 0xa9;
    s[2] = 0x14;
    std::memcpy(s.data() + 3, hash160.data(), 20);
    s[23] = 0x88;
    s[24] = 0xac;
    return s;
}

Bytes build_p2pkh_script(const Address& address) {
    const P2pkhScript s = p2pkh_script_for_hash(address.hash160);
    return Bytes(s.begin(), s.end());
}

std::optional<Hash20> p2pkh_script_hash(std::span<const std::uint8_t> script) {
    if (script.size() != kP2pkhScriptSize || script[0] != 0x76 || script[1] != 0xa9 ||
        script[2] != 0x14 || script[23] != 0x88 || script[24] != 0xac)
        return std::nullopt;
    Hash20 h;
    std::memcpy(h.data(), script.data() + 3, 20);
    return h;
}

Result<Bytes> encode_signature_script(std::span<const std::uint8_t, 33> compressed_pubkey,
                                      std::span<const std::uint8_t> signature) {
    if (signature.size() > 0xffff) return fail("signature script too large");
    Bytes out;
    out.reserve(4 + compressed_pubkey.size() + signature.size());
    out.push_back(33);
    out.push_back(0);
    out.insert(out.end(), compressed_pubkey.begin(), compressed_pubkey.end());
    out.push_back(static_cast<std::uint8_t>(signature.size()));
    out.push_back(static_cast<std::uint8_t>(signature.size() >> 8));
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

bool tx_spends_from_address(std::span<const TxIn> inputs, const UtxoMap& utxo,
                            const Address& address) {
    const P2pkhScript script = p2pkh_script_for_hash(address.hash160);
    for (const TxIn& in : inputs) {
        const auto it = utxo.find(in.previous_output);
        if (it == utxo.end()) continue;
        const Bytes& spk = it->second.tx_out.script_pubkey;
        if (spk.size() == script.size() && std::equal(spk.begin(), spk.end(), script.begin()))
            return true;
    }
    return false;
}

}  // namespace vove
