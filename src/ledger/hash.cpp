#define OPENSSL_SUPPRESS_DEPRECATED
#include "ledger/hash.h"

#include <openssl/ripemd.h>
#include <openssl/sha.h>

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VOVE_HAVE_SHANI 1
#endif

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

#if VOVE_HAVE_SHANI
// SHA-256 compression with the x86 SHA extensions. OpenSSL's block function
// uses them too, but a fused double hash keeps the state in registers, feeds
// the first digest to the second compression without a byte round trip, and
// needs no byte swapping of the constant padding words: about a third faster
// per header in the nonce search, which runs nothing else.
namespace shani {

#define VOVE_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

bool detect() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

const bool kAvailable = detect();

alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state as the SHA instructions want it: (A,B,E,F) and (C,D,G,H).
struct State {
    __m128i abef, cdgh;
};

VOVE_SHANI_TARGET __m128i bswap_mask() {
    return _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
}

// From words (a..h) in two vectors (a,b,c,d), (e,f,g,h).
VOVE_SHANI_TARGET State from_words(__m128i dcba, __m128i hgfe) {
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    return State{_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xf0)};
}

// Back to words: (a,b,c,d) and (e,f,g,h), which is also the message layout
// of a block that begins with this state as a digest.
VOVE_SHANI_TARGET void to_words(const State& s, __m128i& dcba, __m128i& hgfe) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xb1);
    dcba = _mm_blend_epi16(feba, dchg, 0xf0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
}

VOVE_SHANI_TARGET State iv() {
    return from_words(_mm_set_epi32(static_cast<int>(kIv[3]), static_cast<int>(kIv[2]),
                                    static_cast<int>(kIv[1]), static_cast<int>(kIv[0])),
                      _mm_set_epi32(static_cast<int>(kIv[7]), static_cast<int>(kIv[6]),
                                    static_cast<int>(kIv[5]), static_cast<int>(kIv[4])));
}

// One compression; w holds the 16 message words, four per vector, lane 0 first.
VOVE_SHANI_TARGET void compress(State& s, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    __m128i w[4] = {w0, w1, w2, w3};
    __m128i s0 = s.abef, s1 = s.cdgh;
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
        __m128i m = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
        s1 = _mm_sha256rnds2_epu32(s1, s0, m);
        if (g >= 3 && g <= 14) {
            const __m128i t = _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4);
            w[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) % 4], t), w[g % 4]);
        }
        m = _mm_shuffle_epi32(m, 0x0e);
        s0 = _mm_sha256rnds2_epu32(s0, s1, m);
        if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    s.abef = _mm_add_epi32(s0, s.abef);
    s.cdgh = _mm_add_epi32(s1, s.cdgh);
}

// One compression of a 64-byte block as stored (big-endian words).
VOVE_SHANI_TARGET void compress_block(State& s, const std::uint8_t* block, __m128i bswap) {
    const auto* p = reinterpret_cast<const __m128i*>(block);
    compress(s, _mm_shuffle_epi8(_mm_loadu_si128(p), bswap), _mm_shuffle_epi8(_mm_loadu_si128(p + 1), bswap),
             _mm_shuffle_epi8(_mm_loadu_si128(p + 2), bswap), _mm_shuffle_epi8(_mm_loadu_si128(p + 3), bswap));
}

// SHA-256 of a 32-byte digest given as words, written out as bytes.
VOVE_SHANI_TARGET void hash_digest_words(__m128i dcba, __m128i hgfe, std::uint8_t* out) {
    State s = iv();
    compress(s, dcba, hgfe, _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)),
             _mm_set_epi32(256, 0, 0, 0));
    __m128i a, e;
    to_words(s, a, e);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(a, bswap_mask()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(e, bswap_mask()));
}

__attribute__((target("sha,sse4.1,ssse3"))) void sha256_of_digest(const std::uint8_t* digest,
                                                                  std::uint8_t* out) {
    const __m128i m = bswap_mask();
    hash_digest_words(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), m),
                      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest + 16)), m),
                      out);
}

// The second and third compressions of a header hash: `mid` is the state
// after bytes 0..64, `tail` bytes 64..80 of the header with the nonce set.
__attribute__((target("sha,sse4.1,ssse3"))) void header_tail(const std::uint32_t mid[8],
                                                             const std::uint8_t* tail,
                                                             std::uint8_t* out) {
    State s = from_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mid)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + 4)));
    const __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail)), bswap_mask());
    compress(s, w0, _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)), _mm_setzero_si128(),
             _mm_set_epi32(640, 0, 0, 0));
    __m128i a, e;
    to_words(s, a, e);
    hash_digest_words(a, e, out);
}

// SHA-256d from the state `start` (the initial one, or a midstate): whole
// blocks read straight from `data`, then `tail_blocks` padded ones from
// `tail`, then the digest's own SHA-256.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256d_blocks(const std::uint32_t start[8],
                                                                const std::uint8_t* data,
                                                                std::size_t whole,
                                                                const std::uint8_t* tail,
                                                                std::size_t tail_blocks,
                                                                std::uint8_t* out) {
    State s = from_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(start)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 4)));
    const __m128i m = bswap_mask();
    for (std::size_t i = 0; i < whole; ++i) compress_block(s, data + 64 * i, m);
    for (std::size_t i = 0; i < tail_blocks; ++i) compress_block(s, tail + 64 * i, m);
    __m128i a, e;
    to_words(s, a, e);
    hash_digest_words(a, e, out);
}

}  // namespace shani
#endif

// SHA-256 of a 32-byte digest: one compression of a pre-padded block.
Hash32 sha256_of_digest(const std::uint8_t digest[32]) {
#if VOVE_HAVE_SHANI
    if (shani::kAvailable) {
        Hash32 out;
        shani::sha256_of_digest(digest, out.data());
        return out;
    }
#endif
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
#if VOVE_HAVE_SHANI
    // Txids, signature hashes, merkle nodes and address checksums all come
    // here; hashed in registers end to end, they skip the library's context
    // set-up, its byte round trip between the two hashes and its wipe.
    if (shani::kAvailable) {
        const std::size_t whole = data.size() / 64;
        const std::size_t rest = data.size() % 64;
        std::uint8_t tail[128] = {};
        if (rest != 0) std::memcpy(tail, data.data() + 64 * whole, rest);
        tail[rest] = 0x80;
        const std::size_t tail_blocks = rest < 56 ? 1 : 2;
        const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
        for (std::size_t i = 0; i < 8; ++i)
            tail[64 * tail_blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        Hash32 out;
        shani::sha256d_blocks(kIv, data.data(), whole, tail, tail_blocks, out.data());
        return out;
    }
#endif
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
#if VOVE_HAVE_SHANI
    if (shani::kAvailable) {
        std::uint8_t tail[16];
        std::memcpy(tail, tail_, 12);
        tail[12] = static_cast<std::uint8_t>(nonce);
        tail[13] = static_cast<std::uint8_t>(nonce >> 8);
        tail[14] = static_cast<std::uint8_t>(nonce >> 16);
        tail[15] = static_cast<std::uint8_t>(nonce >> 24);
        Hash32 out;
        shani::header_tail(mid_, tail, out.data());
        return out;
    }
#endif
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

Sha256dMidstate::Sha256dMidstate(std::span<const std::uint8_t> prefix) {
    SHA256_CTX ctx;
    std::memcpy(ctx.h, kIv, sizeof kIv);
    const std::size_t whole = prefix.size() / 64;
    for (std::size_t i = 0; i < whole; ++i) SHA256_Transform(&ctx, prefix.data() + 64 * i);
    std::memcpy(mid_, ctx.h, sizeof mid_);
    hashed_ = 64 * static_cast<std::uint64_t>(whole);
}

Hash32 Sha256dMidstate::hash_padded_tail(std::span<const std::uint8_t> padded) const {
    const std::size_t count = padded.size() / 64;
#if VOVE_HAVE_SHANI
    if (shani::kAvailable) {
        Hash32 out;
        shani::sha256d_blocks(mid_, padded.data(), count, nullptr, 0, out.data());
        return out;
    }
#endif
    SHA256_CTX ctx;
    std::memcpy(ctx.h, mid_, sizeof mid_);
    for (std::size_t i = 0; i < count; ++i) SHA256_Transform(&ctx, padded.data() + 64 * i);
    std::uint8_t digest[32];
    for (int i = 0; i < 8; ++i) store_be32(digest + 4 * i, ctx.h[i]);
    return sha256_of_digest(digest);
}

}  // namespace vove
