#define OPENSSL_SUPPRESS_DEPRECATED
#include "ledger/hash.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstring>

namespace vove {
namespace {

static_assert(sizeof(SHA256_CTX) <= 112);

constexpr std::uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// SHA-256 of a 32-byte digest: one compression of a pre-padded block.
Hash32 sha256_of_digest(const std::uint8_t digest[32]) {
    SHA256_CTX ctx;
    std::memcpy(ctx.h, kIv, sizeof kIv);
    std::uint8_t block[64] = {};
    std::memcpy(block, digest, 32);
    block[32] = 0x80;
    block[62] = 0x01;  // length 256 bits
    SHA256_Transform(&ctx, block);
    Hash32 out;
    for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, ctx.h[i]);
    return out;
}

}  // namespace

Hash32 sha256(std::span<const std::uint8_t> data) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    Hash32 out;
    SHA256_Final(out.data(), &ctx);
    return out;
}

Hash32 sha256d(std::span<const std::uint8_t> data) {
    const Hash32 first = sha256(data);
    return sha256_of_digest(first.data());
}

Hash32 sha256d_pair(const Hash32& a, const Hash32& b) {
    std::uint8_t buf[64];
    std::memcpy(buf, a.data(), 32);
    std::memcpy(buf + 32, b.data(), 32);
    return sha256d(buf);
}

Hash20 hash160(std::span<const std::uint8_t> data) {
    const Hash32 first = sha256(data);
    Hash20 out;
    RIPEMD160(first.data(), first.size(), out.data());
    return out;
}

Sha256::Sha256() { SHA256_Init(reinterpret_cast<SHA256_CTX*>(ctx_)); }

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
    SHA256_Update(reinterpret_cast<SHA256_CTX*>(ctx_), data.data(), data.size());
    return *this;
}

Hash32 Sha256::finish() {
    Hash32 out;
    SHA256_Final(out.data(), reinterpret_cast<SHA256_CTX*>(ctx_));
    return out;
}

HeaderHasher::HeaderHasher(std::span<const std::uint8_t, 80> header) {
    SHA256_CTX ctx;
    std::memcpy(ctx.h, kIv, sizeof kIv);
    SHA256_Transform(&ctx, header.data());
    std::memcpy(mid_, ctx.h, sizeof mid_);
    std::memset(tail_, 0, sizeof tail_);
    std::memcpy(tail_, header.data() + 64, 16);
    tail_[16] = 0x80;
    tail_[62] = 0x02;  // length 640 bits
    tail_[63] = 0x80;
}

Hash32 HeaderHasher::hash_with_nonce(std::uint32_t nonce) const {
    SHA256_CTX ctx;
    std::memcpy(ctx.h, mid_, sizeof mid_);
    std::uint8_t block[64];
    std::memcpy(block, tail_, 64);
    block[12] = static_cast<std::uint8_t>(nonce);
    block[13] = static_cast<std::uint8_t>(nonce >> 8);
    block[14] = static_cast<std::uint8_t>(nonce >> 16);
    block[15] = static_cast<std::uint8_t>(nonce >> 24);
    SHA256_Transform(&ctx, block);
    std::uint8_t digest[32];
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, ctx.h[i]);
    return sha256_of_digest(digest);
}

}  // namespace vove
