// The CPU floor of validating a chain, as a program of its own that links
// nothing of vove: SHA-256d of every block header and of every preimage
// (each transaction's serialization and each input's signing form), then one
// libsecp256k1 verification per signed input (its key and DER signature
// parsed, the message the digest of its signing form), across all cores.
// No chain could be checked for less. The work comes from a file that
// bench/validate_floor_bench.cpp writes from a real chain:
//
//   vove_validate_floor <work file>
//
// The file: "vfloor1\n"; u64 header count, then 80 bytes each; u64 preimage
// count, then each a u32 length and its bytes; u64 check count, then each
// the u32 index of the preimage it signs, a u8 key length and the key, a u8
// signature length and the signature (integers little-endian). Prints the
// number of checks that failed (0 for a valid chain); exit 1 on a bad file.

#include <openssl/sha.h>
#include <secp256k1.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using Digest = std::array<unsigned char, 32>;

struct Check {
    std::uint32_t preimage = 0;
    std::span<const unsigned char> key;
    std::span<const unsigned char> signature;
};

struct Work {
    std::vector<unsigned char> bytes;
    std::vector<std::span<const unsigned char>> headers;
    std::vector<std::span<const unsigned char>> preimages;
    std::vector<Check> checks;
};

class Reader {
public:
    explicit Reader(std::span<const unsigned char> in) : in_(in) {}
    bool ok() const { return ok_; }
    template <class T>
    T number() {
        T v = 0;
        const auto bytes = take(sizeof(T));
        for (std::size_t i = 0; i < bytes.size(); ++i) v |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
        return v;
    }
    std::span<const unsigned char> take(std::size_t n) {
        if (!ok_ || in_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        const auto out = in_.subspan(at_, n);
        at_ += n;
        return out;
    }

private:
    std::span<const unsigned char> in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

bool read_work(const char* path, Work& work) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) work.bytes.insert(work.bytes.end(), chunk, chunk + n);
    std::fclose(f);
    Reader in(work.bytes);
    const auto magic = in.take(8);
    if (!in.ok() || std::memcmp(magic.data(), "vfloor1\n", 8) != 0) return false;
    const auto headers = in.number<std::uint64_t>();
    for (std::uint64_t i = 0; i < headers && in.ok(); ++i) work.headers.push_back(in.take(80));
    const auto preimages = in.number<std::uint64_t>();
    for (std::uint64_t i = 0; i < preimages && in.ok(); ++i) work.preimages.push_back(in.take(in.number<std::uint32_t>()));
    const auto checks = in.number<std::uint64_t>();
    for (std::uint64_t i = 0; i < checks && in.ok(); ++i) {
        Check check;
        check.preimage = in.number<std::uint32_t>();
        check.key = in.take(in.number<std::uint8_t>());
        check.signature = in.take(in.number<std::uint8_t>());
        if (check.preimage >= work.preimages.size()) return false;
        work.checks.push_back(check);
    }
    return in.ok();
}

Digest sha256d(std::span<const unsigned char> data) {
    Digest once;
    Digest twice;
    SHA256(data.data(), data.size(), once.data());
    SHA256(once.data(), once.size(), twice.data());
    return twice;
}

// Runs body(i) for i in [0, n) on every core, in chunks claimed in turn.
template <class Body>
void across_cores(std::size_t n, Body body) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr std::size_t kChunk = 64;
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t begin; (begin = next.fetch_add(kChunk)) < n;)
            for (std::size_t i = begin; i < std::min(n, begin + kChunk); ++i) body(i);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    Work work;
    if (argc != 2 || !read_work(argv[1], work)) {
        std::fputs("usage: vove_validate_floor <work file written by the validate floor benchmark>\n", stderr);
        return 1;
    }
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::vector<Digest> header_digests(work.headers.size());
    std::vector<Digest> digests(work.preimages.size());
    std::atomic<std::size_t> failed{0};
    const std::size_t hashes = work.headers.size() + work.preimages.size();
    across_cores(hashes, [&](std::size_t i) {
        if (i < work.headers.size()) header_digests[i] = sha256d(work.headers[i]);
        else digests[i - work.headers.size()] = sha256d(work.preimages[i - work.headers.size()]);
    });
    across_cores(work.checks.size(), [&](std::size_t i) {
        const Check& check = work.checks[i];
        secp256k1_pubkey key;
        secp256k1_ecdsa_signature signature;
        const bool ok = secp256k1_ec_pubkey_parse(ctx, &key, check.key.data(), check.key.size()) &&
                        secp256k1_ecdsa_signature_parse_der(ctx, &signature, check.signature.data(),
                                                            check.signature.size()) &&
                        secp256k1_ecdsa_verify(ctx, &signature, digests[check.preimage].data(), &key);
        if (!ok) failed.fetch_add(1);
    });
    secp256k1_context_destroy(ctx);
    std::printf("%zu headers, %zu preimages, %zu checks, %zu failed\n", work.headers.size(), work.preimages.size(),
                work.checks.size(), failed.load());
    return 0;
}
