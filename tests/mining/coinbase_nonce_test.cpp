#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/amount.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "mining/coinbase.h"
#include "mining/nonce_search.h"

namespace vove {
namespace {

Address sample_address() {
    Address a;
    a.prefix = "zav";
    for (std::size_t i = 0; i < a.hash160.size(); ++i) a.hash160[i] = static_cast<std::uint8_t>(i + 1);
    return a;
}

TEST(Coinbase, LayoutOfHeightOneExtraNonceZero) {
    auto tx = build_coinbase_tx(1, 5'000'000'000, sample_address(), 0);
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ(tx->version, 1u);
    EXPECT_EQ(tx->locktime, 0u);
    ASSERT_EQ(tx->inputs.size(), 1u);
    EXPECT_TRUE(tx->inputs[0].previous_output.is_null());
    EXPECT_EQ(tx->inputs[0].sequence, 0xffffffffu);
    Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string tag = "/ZAV Core v1.4.8/";
    expected.insert(expected.end(), tag.begin(), tag.end());
    EXPECT_EQ(tx->inputs[0].signature_script, expected);
    EXPECT_EQ(expected.size(), 29u);
    ASSERT_EQ(tx->outputs.size(), 1u);
    EXPECT_EQ(tx->outputs[0].value, 5'000'000'000u);
    Bytes script = {0x76, 0xa9, 0x14};
    for (auto b : sample_address().hash160) script.push_back(b);
    script.push_back(0x88);
    script.push_back(0xac);
    EXPECT_EQ(tx->outputs[0].script_pubkey, script);
}

TEST(Coinbase, LittleEndianFieldsAndExtraNonceChangesTxid) {
    auto a = build_coinbase_tx(256, 0, sample_address(), 0);
    auto b = build_coinbase_tx(256, 0, sample_address(), 0x0102030405060708ull);
    ASSERT_TRUE(a && b);
    const Bytes& s = b->inputs[0].signature_script;
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 12),
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(a->outputs[0].value, 0u);
    EXPECT_NE(compute_txid(*a), compute_txid(*b));
}

TEST(Coinbase, RewardBoundIsTheFixedSupply) {
    EXPECT_TRUE(build_coinbase_tx(1, MAX_MONEY, sample_address(), 0).has_value());
    auto over = build_coinbase_tx(1, MAX_MONEY + 1, sample_address(), 0);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().display(), "amount exceeds MAX_MONEY");
}

BlockHeader sample_header() {
    BlockHeader h;
    h.version = 1;
    h.prev_block_hash[0] = 0xab;
    h.merkle_root[5] = 0x42;
    h.time = 1'700'000'000;
    h.bits = 0x207fffff;
    return h;
}

PowTarget target_from(std::initializer_list<std::uint8_t> leading) {
    std::array<std::uint8_t, 32> be{};
    std::size_t i = 0;
    for (auto b : leading) be[i++] = b;
    return PowTarget::from_be_bytes(be);
}

// Reads a hash as the little-endian number the proof of work compares.
bool slow_meets(const Hash32& hash, const std::array<std::uint8_t, 32>& be_target) {
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t h = hash[static_cast<std::size_t>(31 - i)];
        const std::uint8_t t = be_target[static_cast<std::size_t>(i)];
        if (h != t) return h < t;
    }
    return true;
}

TEST(NonceSearch, TargetCompareMatchesByteWiseCompare) {
    std::array<std::uint8_t, 32> be{};
    be[0] = 0x7f;
    be[1] = 0xff;
    const PowTarget t = PowTarget::from_be_bytes(be);
    Hash32 h{};
    EXPECT_TRUE(hash_meets_target(h, t));
    h[31] = 0x7f;
    h[30] = 0xff;
    EXPECT_TRUE(hash_meets_target(h, t));  // equal passes
    h[0] = 1;
    EXPECT_FALSE(hash_meets_target(h, t));
    EXPECT_EQ(hash_meets_target(h, t), slow_meets(h, be));
    for (std::uint32_t n = 0; n < 2000; ++n) {
        BlockHeader hdr = sample_header();
        hdr.nonce = n;
        const Hash32 hash = hash_block_header(hdr);
        ASSERT_EQ(hash_meets_target(hash, t), slow_meets(hash, be)) << n;
    }
}

std::vector<std::uint64_t> g_sleeps;
void record_sleep(std::uint64_t ms) { g_sleeps.push_back(ms); }

TEST(NonceSearch, FindsTheFirstWinningNonceOfTheRange) {
    const BlockHeader hdr = sample_header();
    const HeaderHasher hasher(header_bytes(hdr));
    const PowTarget t = target_from({0x0f, 0xff});  // about one hash in 16 passes
    std::array<std::uint8_t, 32> be{};
    be[0] = 0x0f;
    be[1] = 0xff;
    std::uint32_t expected = 0;
    for (;; ++expected) {
        BlockHeader h = hdr;
        h.nonce = expected;
        if (slow_meets(hash_block_header(h), be)) break;
    }
    std::uint64_t attempts = 0;
    g_sleeps.clear();
    const auto r = search_nonce_range(hasher, t, 0, 0xffffffffu, attempts, 100, record_sleep);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.nonce, expected);
    EXPECT_EQ(attempts, expected);  // failed attempts only
    EXPECT_TRUE(g_sleeps.empty());
}

TEST(NonceSearch, DutyCycleSleepsEveryTenThousandAttemptsAcrossCalls) {
    const HeaderHasher hasher(header_bytes(sample_header()));
    const PowTarget unreachable{};
    std::uint64_t attempts = 0;
    g_sleeps.clear();
    auto r = search_nonce_range(hasher, unreachable, 0, 24'999, attempts, 25, record_sleep);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(attempts, 25'000u);
    EXPECT_EQ(g_sleeps, (std::vector<std::uint64_t>{75, 75}));
    // The counter carries over: the next sleep comes after 5,000 more attempts.
    r = search_nonce_range(hasher, unreachable, 25'000, 29'999, attempts, 25, record_sleep);
    EXPECT_EQ(attempts, 30'000u);
    EXPECT_EQ(g_sleeps.size(), 3u);
    // At a duty of 100 it never sleeps.
    r = search_nonce_range(hasher, unreachable, 0, 20'000, attempts, 100, record_sleep);
    EXPECT_EQ(g_sleeps.size(), 3u);
}

}  // namespace
}  // namespace vove
