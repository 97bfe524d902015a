// The floor of validating a chain: the hashing and signature checks that
// no validation of that chain can skip, as a program of its own, on every
// core. It does exactly this and nothing more:
//   - SHA-256d of every block header and of every preimage (each
//     transaction's serialization, for its txid, and each signed input's
//     signing form, for its signature hash), with vove's own hashing
//     (src/ledger/hash.cpp, compiled in: the SHA extensions where the
//     processor has them, OpenSSL's low-level block function elsewhere),
//     so the floor hashes exactly as fast as vove can;
//   - one libsecp256k1 verification per signed input (its key and DER
//     signature parsed, the message the digest of its signing form), as
//     vove verifies (src/ledger/signature.cpp).
// Its work file is mapped, never copied, and cut into spans whose counts
// the file states up front, so it allocates each list once.
//
// Before the checks it reads the chain's chain.json once, as the floor of
// bringing the file's bytes in: its slices claimed in turn on every core,
// each thread `pread`ing into one buffer of its own, left uninitialised and
// reused, so the file's bytes are copied out of the page cache once and
// nothing else is done with them. The read is timed on its own (wall and
// CPU seconds) and reported, so the benchmark can say what share of the
// floor it is.
//
// What it leaves out is vove's own cost, not the chain's: parsing the JSON
// into records and serializing them again, the coin set (every output
// inserted, every input looked up and removed, the stored set compared),
// the feature rules (names, second asset, sale, pools, library),
// difficulty, timestamps and Merkle roots (one pair hash a block, too small
// to show). No chain could be checked for less. The work comes from a file
// that bench/validate_floor_bench.cpp writes from a real chain:
//
//   vove_validate_floor <work file> <chain.json>
//
// The file: "vfloor1\n"; u64 header count, then 80 bytes each; u64 preimage
// count, then each a u32 length and its bytes; u64 check count, then each
// the u32 index of the preimage it signs, a u8 key length and the key, a u8
// signature length and the signature (integers little-endian). Prints the
// number of checks that failed (0 for a valid chain), then the read's line,
//   read <bytes> bytes in <wall> s, <cpu> s of CPU
// exit 1 on a bad file or a failed read.

#include <fcntl.h>
#include <secp256k1.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "ledger/hash.h"

namespace {

struct Check {
    std::uint32_t preimage = 0;
    std::span<const unsigned char> key;
    std::span<const unsigned char> signature;
};

struct Work {
    std::span<const unsigned char> bytes;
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
    // A count of items at least `each` bytes long that the rest can hold.
    std::size_t count(std::size_t each) {
        const auto n = number<std::uint64_t>();
        if (n > (in_.size() - at_) / each) ok_ = false;
        return ok_ ? static_cast<std::size_t>(n) : 0;
    }

private:
    std::span<const unsigned char> in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The whole file mapped read-only, its pages brought in at once.
std::span<const unsigned char> map_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return {};
    return {static_cast<const unsigned char*>(at), static_cast<std::size_t>(st.st_size)};
}

bool read_work(const char* path, Work& work) {
    work.bytes = map_file(path);
    Reader in(work.bytes);
    const auto magic = in.take(8);
    if (!in.ok() || std::memcmp(magic.data(), "vfloor1\n", 8) != 0) return false;
    work.headers.resize(in.count(80));
    for (auto& header : work.headers) header = in.take(80);
    work.preimages.resize(in.count(4));
    for (auto& preimage : work.preimages) preimage = in.take(in.number<std::uint32_t>());
    work.checks.resize(in.count(6));
    for (Check& check : work.checks) {
        check.preimage = in.number<std::uint32_t>();
        check.key = in.take(in.number<std::uint8_t>());
        check.signature = in.take(in.number<std::uint8_t>());
        if (check.preimage >= work.preimages.size()) return false;
    }
    return in.ok();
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

// Reads the file at `path` once, in slices across every core; the bytes
// read, or -1 when it cannot be read whole.
long long read_across_cores(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    // Large enough that a slice costs one system call's overhead in a
    // thousand, small enough that every core gets several of a 100 MB file.
    constexpr std::size_t kSlice = std::size_t{1} << 20;
    const auto size = static_cast<std::size_t>(st.st_size);
    const std::size_t slices = (size + kSlice - 1) / kSlice;
    std::atomic<long long> total{0};
    std::atomic<bool> failed{false};
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kSlice);
        long long got = 0;
        for (std::size_t slice; (slice = next.fetch_add(1)) < slices;) {
            const std::size_t begin = slice * kSlice;
            const std::size_t want = std::min(kSlice, size - begin);
            for (std::size_t done = 0; done < want;) {
                const ssize_t n = ::pread(fd, buffer.get() + done, want - done, static_cast<off_t>(begin + done));
                if (n <= 0) {
                    failed = true;
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
            got += static_cast<long long>(want);
        }
        total += got;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (auto& t : pool) t.join();
    ::close(fd);
    return failed ? -1 : total.load();
}

// CPU seconds (user and system) of every thread of this process so far.
double cpu_secs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vove_validate_floor <work file written by the validate floor benchmark> <chain.json>\n",
                   stderr);
        return 1;
    }
    const double read_cpu_before = cpu_secs();
    const auto read_began = std::chrono::steady_clock::now();
    const long long bytes = read_across_cores(argv[2]);
    const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - read_began).count();
    const double read_cpu_s = cpu_secs() - read_cpu_before;
    if (bytes < 0) {
        std::fprintf(stderr, "vove_validate_floor: cannot read %s\n", argv[2]);
        return 1;
    }
    Work work;
    if (!read_work(argv[1], work)) {
        std::fprintf(stderr, "vove_validate_floor: %s is not a work file\n", argv[1]);
        return 1;
    }
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::vector<vove::Hash32> header_digests(work.headers.size());
    std::vector<vove::Hash32> digests(work.preimages.size());
    std::atomic<std::size_t> failed{0};
    const std::size_t hashes = work.headers.size() + work.preimages.size();
    across_cores(hashes, [&](std::size_t i) {
        if (i < work.headers.size()) header_digests[i] = vove::sha256d(work.headers[i]);
        else digests[i - work.headers.size()] = vove::sha256d(work.preimages[i - work.headers.size()]);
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
    std::printf("read %lld bytes in %.6f s, %.6f s of CPU\n", bytes, read_s, read_cpu_s);
    return 0;
}
