#include "pools/share_record.h"

#include <charconv>

#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/tx_checks.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::string_view kWorkPrefix = "POOLSHARE-WORK-v1|";
constexpr std::string_view kSigPrefix = "POOLSHARE-SIG-v1|";

// The five fields every share text is made of, as the key writes them, after
// `prefix`, in a buffer of the calling thread: hashing a share allocates
// nothing once the thread has hashed one.
std::string_view share_fields(const Hash32& pool_id, std::string_view miner,
                              std::uint32_t parent_height, const Hash32& parent_hash,
                              std::uint64_t nonce, std::string_view prefix) {
    thread_local std::string out;
    out.clear();
    out += prefix;
    append_hash_hex(out, pool_id);
    out += '|';
    out += miner;
    out += '|';
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, parent_height).ptr);
    out += '|';
    append_hash_hex(out, parent_hash);
    out += '|';
    out.append(digits, std::to_chars(digits, digits + sizeof digits, nonce).ptr);
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Hash32 sha256d_text(std::string_view text) { return sha256d(bytes_of(text)); }

}  // namespace

std::optional<PoolShareView> parse_pool_share_record(std::span<const std::uint8_t> record) {
    const std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
    if (!text.starts_with("POOLSHARE1|") || !is_valid_utf8(text)) return std::nullopt;
    const auto pieces = split_exact<8>(text, '|');
    if (!pieces || (*pieces)[0] != "POOLSHARE1") return std::nullopt;
    const auto& p = *pieces;
    PoolShareView share;
    auto pool_id = parse_hash32(trim_ws(p[1]));
    if (!pool_id) return std::nullopt;
    share.pool_id = *pool_id;
    share.miner_address = trim_ws(p[2]);
    auto parent_height = parse_unsigned<std::uint32_t>(p[3]);
    if (!parent_height) return std::nullopt;
    share.parent_height = *parent_height;
    auto parent_hash = parse_hash32(trim_ws(p[4]));
    if (!parent_hash) return std::nullopt;
    share.parent_hash = *parent_hash;
    auto nonce = parse_unsigned<std::uint64_t>(p[5]);
    if (!nonce) return std::nullopt;
    share.nonce = *nonce;
    share.pubkey_hex = trim_ws(p[6]);
    share.signature_hex = trim_ws(p[7]);
    return share;
}

std::optional<PoolShare> parse_pool_share(const Transaction& tx) {
    if (!is_pool_share_tx(tx)) return std::nullopt;
    const auto view = parse_pool_share_record(tx.inputs[0].signature_script);
    if (!view) return std::nullopt;
    return PoolShare{std::string(view->miner_address), std::string(view->pubkey_hex),
                     std::string(view->signature_hex), view->pool_id, view->parent_hash, view->nonce,
                     view->parent_height};
}

std::string pool_share_key(const PoolShare& s) {
    return std::string(share_fields(s.pool_id, s.miner_address, s.parent_height, s.parent_hash, s.nonce, ""));
}

Hash32 pool_share_key_digest(const PoolShare& s) {
    return sha256(bytes_of(share_fields(s.pool_id, s.miner_address, s.parent_height, s.parent_hash, s.nonce, "")));
}

Hash32 pool_share_key_digest(const PoolShareView& s) {
    return sha256(bytes_of(share_fields(s.pool_id, s.miner_address, s.parent_height, s.parent_hash, s.nonce, "")));
}

Hash32 pool_share_work_hash(const Hash32& pool_id, std::string_view miner,
                            std::uint32_t parent_height, const Hash32& parent_hash,
                            std::uint64_t nonce) {
    return sha256d_text(share_fields(pool_id, miner, parent_height, parent_hash, nonce, kWorkPrefix));
}

Hash32 pool_share_sig_hash(const Hash32& pool_id, std::string_view miner,
                           std::uint32_t parent_height, const Hash32& parent_hash,
                           std::uint64_t nonce) {
    return sha256d_text(share_fields(pool_id, miner, parent_height, parent_hash, nonce, kSigPrefix));
}

ShareDigests pool_share_digests(const PoolShareView& s) {
    // One text serves all three: the work text, whose fields are the key and
    // follow the signature text's prefix as well.
    const std::string_view work =
        share_fields(s.pool_id, s.miner_address, s.parent_height, s.parent_hash, s.nonce, kWorkPrefix);
    const std::string_view fields = work.substr(kWorkPrefix.size());
    ShareDigests out;
    out.work = sha256d_text(work);
    out.key = sha256(bytes_of(fields));
    const Hash32 sig_once = Sha256().update(bytes_of(kSigPrefix)).update(bytes_of(fields)).finish();
    out.sig = sha256(sig_once);
    return out;
}

}  // namespace vove
