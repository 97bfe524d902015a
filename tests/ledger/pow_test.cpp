#include <gtest/gtest.h>

#include "config/config.h"
#include "chain_fixture.h"
#include "ledger/encoding.h"
#include "ledger/pow.h"

namespace vove {
namespace {

using testing::regtest_config;

std::string target_hex(std::uint32_t bits) {
    const Target32 t = compact_to_target(bits).value();
    return encode_hex(t);
}

TEST(CompactTarget, Decoding) {
    struct Case {
        std::uint32_t bits;
        std::string error;
    };
    const Case failures[] = {
        {0x00000000, "invalid compact target"}, {0x1d800000, "invalid compact target"},
        {0x1d7fffff | 0x00800000, "invalid compact target"}, {0x00123456, "zero target"},
        {0x01003456, "zero target"},           {0x21010000, "target overflow"},
    };
    for (const Case& c : failures) EXPECT_EQ(compact_to_target(c.bits).error().message(), c.error) << c.bits;
    EXPECT_EQ(bits_to_target_bigint(0x03123456).value(), 0x123456);
    EXPECT_EQ(bits_to_target_bigint(0x04123456).value(), 0x12345600);
    EXPECT_EQ(bits_to_target_bigint(0x02123456).value(), 0x1234);
    EXPECT_EQ(target_hex(0x207fffff), "7fffff" + std::string(58, '0'));
    EXPECT_EQ(target_hex(0x2000ffff), "00ffff" + std::string(58, '0'));
    EXPECT_EQ(target_hex(0x1f00ffff), "0000ffff" + std::string(56, '0'));
}

TEST(CompactTarget, EncodingRoundTrip) {
    EXPECT_EQ(target_to_compact(bits_to_target_bigint(0x1f00ffff).value()), 0x1f00ffffu);
    EXPECT_EQ(target_to_compact(mpz_class(0x800000)), 0x04008000u);
    EXPECT_EQ(target_to_compact(mpz_class(0)), 0u);
    EXPECT_EQ(target_to_compact(mpz_class(0x12)), 0x01120000u);
    for (std::uint32_t bits : {0x207fffffu, 0x1d00ffffu, 0x03123456u, 0x1b0404cbu})
        EXPECT_EQ(target_to_compact(bits_to_target_bigint(bits).value()), bits);
    // Lower bytes are dropped, never rounded up.
    EXPECT_EQ(target_to_compact(mpz_class("0x12345678")), 0x04123456u);
}

TEST(ProofOfWork, HashAtTargetPasses) {
    // A hash is little-endian: byte 31 is the most significant.
    Hash32 hash{};
    hash[31] = 0x7f;
    hash[30] = 0xff;
    hash[29] = 0xff;
    EXPECT_TRUE(meets_target(hash, 0x207fffff).value());
    hash[0] = 1;
    EXPECT_FALSE(meets_target(hash, 0x207fffff).value());
    EXPECT_EQ(meets_target(hash, 0).error().message(), "invalid compact target");

    Config config = regtest_config("unused");
    BlockHeader header;
    header.bits = 0x207fffff;
    bool passed = false;
    for (header.nonce = 0; !passed; ++header.nonce) passed = check_header_pow(header).value();
    header.bits = 0x03000001;  // target 1: no real hash meets it
    EXPECT_FALSE(check_header_pow(header).value());
    header.bits = 0x21010000;
    EXPECT_EQ(check_header_pow(header).error().message(), "target overflow");
}

Block block_with(std::uint32_t bits, std::uint32_t time) {
    Block b;
    b.header.bits = bits;
    b.header.time = time;
    return b;
}

TEST(ChainWork, ExactSumsSkippingGenesis) {
    std::vector<Block> chain{block_with(0x00000000, 0)};  // genesis bits are never read
    EXPECT_EQ(compute_chain_work(chain).value(), 0);
    chain.push_back(block_with(0x207fffff, 1));
    const mpz_class two256 = mpz_class(1) << 256;
    const mpz_class easy = two256 / (bits_to_target_bigint(0x207fffff).value() + 1);
    EXPECT_EQ(easy, 2);
    EXPECT_EQ(compute_chain_work(chain).value(), easy);
    chain.push_back(block_with(0x03000001, 2));  // target 1: work 2^255
    chain.push_back(block_with(0x207fffff, 3));
    EXPECT_EQ(compute_chain_work(chain).value(), 2 * easy + (two256 >> 1));
    chain.push_back(block_with(0x1d800000, 4));
    EXPECT_EQ(compute_chain_work(chain).error().message(), "invalid compact target");
}

class NextBits : public ::testing::Test {
protected:
    void SetUp() override {
        config = regtest_config("unused");
        config.consensus.genesis_bits = "0x1f00ffff";
        config.consensus.pow_bits = "0x207fffff";
        config.consensus.target_spacing_secs = 60;
        config.consensus.difficulty_adjustment_interval = 10;
        config.consensus.difficulty_max_adjustment_factor = 4;
    }
    // `len` blocks with bits `bits`, `spacing` seconds apart.
    static std::vector<Block> chain(std::size_t len, std::uint32_t bits, std::uint32_t spacing) {
        std::vector<Block> blocks;
        for (std::size_t i = 0; i < len; ++i)
            blocks.push_back(block_with(bits, 1000 + static_cast<std::uint32_t>(i) * spacing));
        return blocks;
    }
    Config config;
};

TEST_F(NextBits, FixedBitsForTheFirstTwoBlocks) {
    const auto blocks = chain(1, 0x1e00ffff, 60);
    EXPECT_EQ(next_required_bits(config, blocks, 0).value(), 0x1f00ffffu);
    EXPECT_EQ(next_required_bits(config, {}, 5).value(), 0x1f00ffffu);
    EXPECT_EQ(next_required_bits(config, blocks, 1).value(), 0x207fffffu);
    config.consensus.pow_bits = "0x";
    EXPECT_EQ(next_required_bits(config, chain(3, 0x1e00ffff, 60), 3).error().message(),
              "cannot parse integer from empty string");
}

TEST_F(NextBits, IntervalRetargetClampsBothWays) {
    // Retargets at 11, 21, ...; the first window starts at the genesis block.
    const std::uint32_t bits = 0x1e00ffff;
    EXPECT_EQ(next_required_bits(config, chain(10, bits, 60), 10).value(), bits);
    EXPECT_EQ(next_required_bits(config, chain(11, bits, 60), 11).value(), bits);  // on schedule
    EXPECT_EQ(next_required_bits(config, chain(12, bits, 0), 12).value(), bits);   // not a retarget height
    // Equal times: the span clamps to expected / 4, the target shrinks fourfold.
    const mpz_class old_target = bits_to_target_bigint(bits).value();
    EXPECT_EQ(next_required_bits(config, chain(11, bits, 0), 11).value(), target_to_compact(old_target / 4));
    // A long gap raises the target by at most the factor...
    EXPECT_EQ(next_required_bits(config, chain(11, bits, 100000), 11).value(),
              target_to_compact(old_target * 4));
    // ...and never above the pow-bits target.
    EXPECT_EQ(next_required_bits(config, chain(11, 0x203fffff, 100000), 11).value(), 0x207fffffu);
    // A factor below 2 counts as 2.
    config.consensus.difficulty_max_adjustment_factor = 1;
    EXPECT_EQ(next_required_bits(config, chain(11, bits, 0), 11).value(), target_to_compact(old_target / 2));
}

TEST_F(NextBits, PerBlockModeByNetworkAndHeight) {
    const auto blocks = chain(40, 0x1e00ffff, 0);  // equal times: any retarget shrinks the target
    struct Case {
        const char* network;
        std::uint32_t height;
        bool retargets;
    };
    const Case cases[] = {{"mainnet", 10499, false}, {"mainnet", 10500, true},  {"testnet", 3329, false},
                          {"testnet", 3330, true},   {"regtest", 100000, false}};
    for (const Case& c : cases) {
        config.network.name = c.network;
        const std::uint32_t got = next_required_bits(config, blocks, c.height).value();
        EXPECT_EQ(got != 0x1e00ffffu, c.retargets) << c.network << " " << c.height;
    }
    config.network.name = "mainnet";
    EXPECT_EQ(next_required_bits(config, chain(2, 0x1e00ffff, 0), 10500).value(), 0x1e00ffffu);
    EXPECT_EQ(next_required_bits(config, blocks, 10500).value(),
              retarget_bits(config, blocks, 20, 4).value());
}

TEST(BlockVersion, EpochTwoOnMainnetOnly) {
    Config config = regtest_config("unused");
    config.consensus.version = 1;
    config.network.name = "mainnet";
    EXPECT_EQ(expected_block_version(config, 23999), 1u);
    EXPECT_EQ(expected_block_version(config, 24000), 2u);
    config.network.name = "testnet";
    EXPECT_EQ(expected_block_version(config, 1000000), 1u);
}

}  // namespace
}  // namespace vove
