#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "util/text.h"

namespace vove {
namespace {

Hash32 filled(std::uint8_t b) {
    Hash32 h;
    h.fill(b);
    return h;
}

TEST(CompactSize, Boundaries) {
    const struct {
        std::uint64_t n;
        std::string_view bytes;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {4294967295ull, "feffffffff"},
        {4294967296ull, "ff0000000001000000"},
        {UINT64_MAX, "ffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        Bytes out{0xaa};  // appends, never overwrites
        write_compact_size(out, c.n);
        EXPECT_EQ(encode_hex(out), cat("aa", c.bytes)) << c.n;
    }
}

TEST(SerializeTx, EmptyTransactionIsTenBytes) {
    Transaction tx;
    tx.version = 0x04030201;
    tx.locktime = 0x08070605;
    EXPECT_EQ(encode_hex(serialize_tx(tx)), "01020304" "00" "00" "05060708");
}

TEST(SerializeTx, FieldLayout) {
    Transaction tx;
    tx.version = 1;
    tx.inputs.push_back(TxIn{OutPoint{filled(0x11), 2}, Bytes{0xab, 0xcd}, 0xfffffffe});
    tx.outputs.push_back(TxOut{0x0102030405060708ull, Bytes{0x51}});
    tx.locktime = 9;
    EXPECT_EQ(encode_hex(serialize_tx(tx)),
              cat("01000000", "01", encode_hex(filled(0x11)), "02000000", "02abcd", "feffffff",
                  "01", "0807060504030201", "0151", "09000000"));
}

TEST(SerializeTx, SigningModeReplacesEveryScript) {
    Transaction tx;
    tx.version = 1;
    for (std::uint8_t i = 0; i < 3; ++i)
        tx.inputs.push_back(TxIn{OutPoint{filled(i), i}, Bytes(5, 0xee), 7});
    const Bytes spent = {0x76, 0xa9};
    const Bytes got = serialize_tx(tx, SigningSubstitution{1, spent});

    std::string want = "01000000" "03";
    want += cat(encode_hex(filled(0)), "00000000", "00", "07000000");
    want += cat(encode_hex(filled(1)), "01000000", "0276a9", "07000000");
    want += cat(encode_hex(filled(2)), "02000000", "00", "07000000");
    want += "00" "00000000";
    EXPECT_EQ(encode_hex(got), want);
}

// The readers take back exactly what the writers made, CompactSize at each
// of its widths, and refuse what no writer makes: a longer size than
// needed, a count the bytes left cannot hold, a cut record.
TEST(SerializeTx, ReadsBackWhatWasWrittenAndRefusesTheRest) {
    Transaction tx;
    tx.version = 2;
    tx.locktime = 77;
    for (std::size_t size : {0u, 252u, 253u, 70'000u}) {
        TxIn in;
        in.previous_output = OutPoint{Hash32{}, static_cast<std::uint32_t>(size)};
        in.previous_output.txid[5] = 9;
        in.signature_script.assign(size, 0xab);
        in.sequence = 0xfffffffe;
        tx.inputs.push_back(in);
        tx.outputs.push_back(TxOut{size * 1000 + 1, Bytes(size / 2, 0x51)});
    }
    Bytes bytes = serialize_tx(tx);
    bytes.push_back(0xee);  // whatever follows stays for the next reader
    std::span<const std::uint8_t> in = bytes;
    Transaction back;
    ASSERT_TRUE(read_tx(in, back));
    EXPECT_EQ(back, tx);
    EXPECT_EQ(in.size(), 1u);
    for (std::size_t cut = 1; cut < 12; ++cut) {
        std::span<const std::uint8_t> short_in = std::span(bytes).first(bytes.size() - 1 - cut);
        EXPECT_FALSE(read_tx(short_in, back)) << cut;
    }

    const std::vector<std::pair<Bytes, bool>> sizes = {
        {{0xfc}, true},
        {{0xfd, 0xfc, 0x00}, false},  // 252 needs one byte
        {{0xfd, 0xfd, 0x00}, true},
        {{0xfe, 0xff, 0xff, 0x00, 0x00}, false},
        {{0xfe, 0x00, 0x00, 0x01, 0x00}, true},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, false},
        {{0xff, 0, 0, 0, 0, 1, 0, 0, 0}, true},
        {{0xfe, 0x00, 0x00}, false},
    };
    for (const auto& [encoded, canonical] : sizes) {
        std::span<const std::uint8_t> size_in = encoded;
        std::uint64_t n = 0;
        EXPECT_EQ(read_compact_size(size_in, n), canonical) << encode_hex(encoded);
    }
    // A million inputs announced in a few bytes: refused before any allocation.
    Bytes huge;
    put_u32(huge, 1);
    write_compact_size(huge, 1'000'000);
    std::span<const std::uint8_t> huge_in = huge;
    EXPECT_FALSE(read_tx(huge_in, back));
}

TEST(Hashing, KnownDigests) {
    EXPECT_EQ(hash_to_hex(sha256(Bytes{'a', 'b', 'c'})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hash_to_hex(sha256d(Bytes{})),
              "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
    EXPECT_EQ(encode_hex(hash160(Bytes{})), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");

    // The incremental hasher agrees with the one-shot one across block boundaries.
    Bytes data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t split : {0u, 1u, 63u, 64u, 65u, 200u}) {
        Sha256 h;
        h.update(std::span(data).first(split)).update(std::span(data).subspan(split));
        EXPECT_EQ(h.finish(), sha256(data)) << split;
    }
    Bytes pair(32, 0x01);
    pair.resize(64, 0x02);
    EXPECT_EQ(sha256d_pair(filled(1), filled(2)), sha256d(pair));
}

TEST(HeaderHash, LayoutAndMidstate) {
    BlockHeader h;
    h.version = 0x20000001;
    h.prev_block_hash = filled(0x5a);
    h.merkle_root = filled(0xc3);
    h.time = 1700000000;
    h.bits = 0x1f00ffff;
    h.nonce = 0xdeadbeef;
    const auto bytes = header_bytes(h);
    EXPECT_EQ(encode_hex(bytes), cat("01000020", encode_hex(h.prev_block_hash),
                                     encode_hex(h.merkle_root), "00f15365", "ffff001f", "efbeadde"));
    EXPECT_EQ(hash_block_header(h), sha256d(bytes));

    const HeaderHasher hasher(bytes);
    for (std::uint32_t nonce : {0u, 1u, 0x12345678u, 0xffffffffu}) {
        BlockHeader n = h;
        n.nonce = nonce;
        EXPECT_EQ(hasher.hash_with_nonce(nonce), hash_block_header(n)) << nonce;
    }
}

// The midstate of a prefix's whole blocks, finished with the caller's
// padded remainder, is SHA-256d of the whole message (one and two tail
// blocks, prefixes shorter than a block and of whole blocks).
TEST(Sha256dMidstateTest, EqualsSha256dOfTheWholeMessage) {
    for (const std::size_t length : {0u, 10u, 55u, 56u, 64u, 100u, 128u, 191u, 250u}) {
        Bytes message(length);
        for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const Sha256dMidstate mid(message);
        ASSERT_EQ(mid.hashed_bytes(), length / 64 * 64);
        Bytes tail(message.begin() + static_cast<std::ptrdiff_t>(mid.hashed_bytes()), message.end());
        tail.push_back(0x80);
        while (tail.size() % 64 != 56) tail.push_back(0);
        for (int i = 7; i >= 0; --i) tail.push_back(static_cast<std::uint8_t>((length * 8) >> (8 * i)));
        EXPECT_EQ(mid.hash_padded_tail(tail), sha256d(message)) << length;
    }
}

// SHA-256d against the library's plain SHA-256 applied twice, at every
// length up to four blocks (each way the padding can fall) and beyond.
TEST(Sha256dTest, AgreesWithTheLibraryAtEveryLength) {
    Bytes message;
    for (std::size_t length = 0; length <= 300; ++length) {
        std::uint8_t once[SHA256_DIGEST_LENGTH];
        std::uint8_t twice[SHA256_DIGEST_LENGTH];
        SHA256(message.data(), message.size(), once);
        SHA256(once, sizeof once, twice);
        const Hash32 expected = std::to_array(twice);
        ASSERT_EQ(sha256d(message), expected) << length;
        message.push_back(static_cast<std::uint8_t>(length * 131 + 17));
    }
}

TEST(MerkleRoot, Shapes) {
    const Hash32 a = filled(1), b = filled(2), c = filled(3);
    EXPECT_EQ(compute_merkle_root({}), Hash32{});
    const Hash32 one[] = {a};
    EXPECT_EQ(compute_merkle_root(one), a);
    const Hash32 two[] = {a, b};
    EXPECT_EQ(compute_merkle_root(two), sha256d_pair(a, b));
    const Hash32 three[] = {a, b, c};
    EXPECT_EQ(compute_merkle_root(three), sha256d_pair(sha256d_pair(a, b), sha256d_pair(c, c)));
    // Five leaves: the odd element is duplicated at every level where it occurs.
    const Hash32 d = filled(4), e = filled(5);
    const Hash32 five[] = {a, b, c, d, e};
    const Hash32 ee = sha256d_pair(e, e);
    EXPECT_EQ(compute_merkle_root(five),
              sha256d_pair(sha256d_pair(sha256d_pair(a, b), sha256d_pair(c, d)),
                           sha256d_pair(ee, ee)));

    Transaction coinbase;
    coinbase.version = 1;
    coinbase.inputs.push_back(TxIn{OutPoint::null(), Bytes{1, 2, 3}, 0xffffffff});
    const Transaction block_txs[] = {coinbase};
    EXPECT_EQ(compute_block_merkle_root(block_txs), compute_txid(coinbase));
    EXPECT_EQ(compute_txid(coinbase), sha256d(serialize_tx(coinbase)));
}

TEST(HashText, FormatAndParse) {
    Hash32 h{};
    h[31] = 0xff;
    h[1] = 0xab;
    const std::string text = hash_to_hex(h);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 4), "00ab");
    EXPECT_EQ(text.substr(62), "ff");
    EXPECT_EQ(hash_to_hex_string(h), text);

    std::string upper = text;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(*parse_hash32(cat("  ", upper, "\n\xc2\xa0")), h);

    const std::string digits64 = std::string(64, 'a');
    const struct {
        std::string text;
        std::string_view error;
    } bad[] = {
        {std::string(62, 'a'), "expected 32-byte hash"},
        {std::string(66, 'a'), "expected 32-byte hash"},
        {"", "expected 32-byte hash"},
        {std::string(63, 'a'), "Odd number of digits"},
        {cat("zz", std::string(62, '0')), "Invalid character 'z' at position 0"},
        {cat(" 0", std::string(62, '0'), "x "), "Invalid character 'x' at position 63"},
    };
    for (const auto& c : bad) {
        auto r = parse_hash32(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

TEST(ParseHexU32, Grammar) {
    const struct {
        std::string_view text;
        std::uint32_t value;
    } good[] = {
        {"0x1f00ffff", 0x1f00ffff}, {" 520159231\t", 0x1f00ffff}, {"0x+ff", 255},
        {"+7", 7},                  {"0x000000001", 1},          {"0xABcd", 0xabcd},
        {"4294967295", 0xffffffff}, {"0xffffffff", 0xffffffff}, {"00000000000012", 12},
    };
    for (const auto& c : good) {
        auto r = parse_hex_u32(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.value) << c.text;
    }
    const struct {
        std::string_view text;
        std::string_view error;
    } bad[] = {
        {"0x", kIntEmpty},          {"", kIntEmpty},           {"  ", kIntEmpty},
        {"-1", kIntInvalidDigit},   {"0X10", kIntInvalidDigit}, {"0x-1", kIntInvalidDigit},
        {"0x+", kIntInvalidDigit},  {"+", kIntInvalidDigit},    {"1 0", kIntInvalidDigit},
        {"0x1g", kIntInvalidDigit}, {"4294967296", kIntTooLarge}, {"0x100000000", kIntTooLarge},
        {"99999999999x", kIntTooLarge}, {"x99999999999", kIntInvalidDigit},
    };
    for (const auto& c : bad) {
        auto r = parse_hex_u32(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vove
