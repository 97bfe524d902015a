#include "ledger/encoding.h"

#include <algorithm>
#include <vector>

#include "ledger/hash.h"

namespace vove {

void put_u32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

void put_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

namespace {

void put_script(Bytes& out, std::span<const std::uint8_t> script) {
    write_compact_size(out, script.size());
    out.insert(out.end(), script.begin(), script.end());
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

void write_compact_size(Bytes& out, std::uint64_t n) {
    if (n <= 252) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
        out.push_back(0xfd);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else if (n <= 0xffffffffull) {
        out.push_back(0xfe);
        put_u32(out, static_cast<std::uint32_t>(n));
    } else {
        out.push_back(0xff);
        put_u64(out, n);
    }
}

void serialize_tx_into(Bytes& out, const Transaction& tx,
                       std::optional<SigningSubstitution> substitution) {
    put_u32(out, tx.version);
    write_compact_size(out, tx.inputs.size());
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const TxIn& in = tx.inputs[i];
        out.insert(out.end(), in.previous_output.txid.begin(), in.previous_output.txid.end());
        put_u32(out, in.previous_output.vout);
        if (!substitution) put_script(out, in.signature_script);
        else if (substitution->index == i) put_script(out, substitution->script);
        else out.push_back(0x00);
        put_u32(out, in.sequence);
    }
    write_compact_size(out, tx.outputs.size());
    for (const TxOut& o : tx.outputs) {
        put_u64(out, o.value);
        put_script(out, o.script_pubkey);
    }
    put_u32(out, tx.locktime);
}

Bytes serialize_tx(const Transaction& tx, std::optional<SigningSubstitution> substitution) {
    Bytes out;
    serialize_tx_into(out, tx, substitution);
    return out;
}

Hash32 compute_txid(const Transaction& tx) {
    // One buffer per thread: txids are computed for every transaction of
    // every replayed block, so the serialization must not allocate each time.
    thread_local Bytes buf;
    buf.clear();
    serialize_tx_into(buf, tx);
    return sha256d(buf);
}

std::array<std::uint8_t, 80> header_bytes(const BlockHeader& h) {
    std::array<std::uint8_t, 80> b{};
    store_le32(b.data(), h.version);
    std::copy(h.prev_block_hash.begin(), h.prev_block_hash.end(), b.begin() + 4);
    std::copy(h.merkle_root.begin(), h.merkle_root.end(), b.begin() + 36);
    store_le32(b.data() + 68, h.time);
    store_le32(b.data() + 72, h.bits);
    store_le32(b.data() + 76, h.nonce);
    return b;
}

Hash32 hash_block_header(const BlockHeader& header) {
    const auto bytes = header_bytes(header);
    return sha256d(bytes);
}

namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool read_u32(std::span<const std::uint8_t>& in, std::uint32_t& out) {
    if (in.size() < 4) return false;
    out = load_le32(in.data());
    in = in.subspan(4);
    return true;
}

bool read_u64(std::span<const std::uint8_t>& in, std::uint64_t& out) {
    if (in.size() < 8) return false;
    out = static_cast<std::uint64_t>(load_le32(in.data())) |
          static_cast<std::uint64_t>(load_le32(in.data() + 4)) << 32;
    in = in.subspan(8);
    return true;
}

namespace {

// A count of records of at least `min_size` bytes each that the bytes left
// can hold, so a damaged count never asks for a huge allocation.
bool read_count(std::span<const std::uint8_t>& in, std::size_t min_size, std::size_t& out) {
    std::uint64_t n = 0;
    if (!read_compact_size(in, n) || n > in.size() / min_size) return false;
    out = static_cast<std::size_t>(n);
    return true;
}

bool read_script(std::span<const std::uint8_t>& in, Bytes& out) {
    std::size_t n = 0;
    if (!read_count(in, 1, n)) return false;
    out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    in = in.subspan(n);
    return true;
}

template <std::size_t N>
bool read_array(std::span<const std::uint8_t>& in, std::array<std::uint8_t, N>& out) {
    if (in.size() < N) return false;
    std::copy_n(in.begin(), N, out.begin());
    in = in.subspan(N);
    return true;
}

}  // namespace

bool read_compact_size(std::span<const std::uint8_t>& in, std::uint64_t& out) {
    if (in.empty()) return false;
    const std::uint8_t tag = in[0];
    in = in.subspan(1);
    if (tag <= 252) {
        out = tag;
        return true;
    }
    if (tag == 0xfd) {
        if (in.size() < 2) return false;
        out = static_cast<std::uint64_t>(in[0]) | static_cast<std::uint64_t>(in[1]) << 8;
        in = in.subspan(2);
        return out > 252;
    }
    if (tag == 0xfe) {
        std::uint32_t v = 0;
        if (!read_u32(in, v)) return false;
        out = v;
        return out > 0xffff;
    }
    return read_u64(in, out) && out > 0xffffffffull;
}

bool read_header(std::span<const std::uint8_t>& in, BlockHeader& out) {
    return read_u32(in, out.version) && read_array(in, out.prev_block_hash) && read_array(in, out.merkle_root) &&
           read_u32(in, out.time) && read_u32(in, out.bits) && read_u32(in, out.nonce);
}

bool read_tx(std::span<const std::uint8_t>& in, Transaction& out) {
    // The smallest input: outpoint, empty script, sequence; the smallest
    // output: value and empty script.
    constexpr std::size_t kMinInput = 32 + 4 + 1 + 4;
    constexpr std::size_t kMinOutput = 8 + 1;
    std::size_t n = 0;
    if (!read_u32(in, out.version) || !read_count(in, kMinInput, n)) return false;
    out.inputs.resize(n);
    for (TxIn& input : out.inputs) {
        if (!read_array(in, input.previous_output.txid) || !read_u32(in, input.previous_output.vout) ||
            !read_script(in, input.signature_script) || !read_u32(in, input.sequence))
            return false;
    }
    if (!read_count(in, kMinOutput, n)) return false;
    out.outputs.resize(n);
    for (TxOut& output : out.outputs) {
        if (!read_u64(in, output.value) || !read_script(in, output.script_pubkey)) return false;
    }
    return read_u32(in, out.locktime);
}

Hash32 compute_merkle_root(std::span<const Hash32> hashes) {
    if (hashes.empty()) return Hash32{};
    if (hashes.size() == 1) return hashes[0];
    // Every block checked passes here: one buffer per thread, and the first
    // level paired straight from `hashes` (an odd last one with itself).
    thread_local std::vector<Hash32> level;
    level.clear();
    for (std::size_t i = 0; i < hashes.size(); i += 2)
        level.push_back(sha256d_pair(hashes[i], hashes[std::min(i + 1, hashes.size() - 1)]));
    while (level.size() > 1) {
        if (level.size() % 2 != 0) level.push_back(level.back());
        for (std::size_t i = 0; i < level.size() / 2; ++i)
            level[i] = sha256d_pair(level[2 * i], level[2 * i + 1]);
        level.resize(level.size() / 2);
    }
    return level[0];
}

Hash32 compute_block_merkle_root(std::span<const Transaction> txs) {
    std::vector<Hash32> ids;
    ids.reserve(txs.size());
    for (const auto& tx : txs) ids.push_back(compute_txid(tx));
    return compute_merkle_root(ids);
}

void append_hash_hex(std::string& out, const Hash32& hash) { append_hex(out, hash); }

std::string hash_to_hex(const Hash32& hash) { return encode_hex(hash); }

Result<Hash32> parse_hash32(std::string_view text) {
    Hash32 out;
    VOVE_CHECK(decode_hex_into(trim_ws(text), out, "expected 32-byte hash"));
    return out;
}

Result<std::uint32_t> parse_hex_u32(std::string_view text) {
    text = trim_ws(text);
    if (text.size() >= 2 && text.substr(0, 2) == "0x") return parse_unsigned<std::uint32_t>(text.substr(2), 16);
    return parse_unsigned<std::uint32_t>(text, 10);
}

}  // namespace vove
