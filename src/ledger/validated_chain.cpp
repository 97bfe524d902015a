#include "ledger/validated_chain.h"

#include <algorithm>
#include <atomic>

#include "ledger/data_dir_files.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/json.h"
#include "platform/threads.h"

namespace vove {

template <>
struct JsonRecord<ValidatedChainRecord> {
    static constexpr std::string_view name = "ValidatedChainRecord";
    static constexpr std::array fields{
        json_field<&ValidatedChainRecord::version>("version"),
        json_field<&ValidatedChainRecord::network>("network"),
        json_field<&ValidatedChainRecord::rules>("rules"),
        json_field<&ValidatedChainRecord::device>("device"),
        json_field<&ValidatedChainRecord::inode>("inode"),
        json_field<&ValidatedChainRecord::size>("size"),
        json_field<&ValidatedChainRecord::modified_ns>("modified_ns"),
        json_field<&ValidatedChainRecord::changed_ns>("changed_ns"),
        json_field<&ValidatedChainRecord::blocks>("blocks"),
        json_field<&ValidatedChainRecord::tip>("tip")};
};

namespace {

std::string_view text_of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::filesystem::path validated_record_path(const StoragePaths& paths) {
    return data_dir_file(paths.data_dir, DataDirFile::validated_record);
}

Hash32 chain_rules_digest(const ChainParams& params) {
    const std::string rules = chain_rules_text(params);
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(rules.data()), rules.size()));
}

ValidatedChainRecord validated_record_of(const ChainState& state, const platform::FileIdentity& identity,
                                         const ChainParams& params) {
    ValidatedChainRecord record;
    record.network = state.network;
    record.rules = hash_to_hex(chain_rules_digest(params));
    record.device = identity.device;
    record.inode = identity.inode;
    record.size = identity.size;
    record.modified_ns = static_cast<std::uint64_t>(identity.modified_ns);
    record.changed_ns = static_cast<std::uint64_t>(identity.changed_ns);
    record.blocks = state.blocks.size();
    record.tip = hash_to_hex(chain_tip_hash(state));
    return record;
}

std::string validated_record_text(const ValidatedChainRecord& record) {
    return to_json(record, JsonStyle::pretty);
}

bool record_vouches_for(const ValidatedChainRecord& record, const ChainParams& params,
                        const platform::FileIdentity& identity) {
    return record.version == ValidatedChainRecord{}.version && record.network == params.network.name &&
           record.rules == hash_to_hex(chain_rules_digest(params)) && record.device == identity.device &&
           record.inode == identity.inode && record.size == identity.size &&
           record.modified_ns == static_cast<std::uint64_t>(identity.modified_ns) &&
           record.changed_ns == static_cast<std::uint64_t>(identity.changed_ns);
}

Status write_validated_record_locked(const StoragePaths& paths, const ChainParams& params, const ChainState& state,
                                     const platform::FileIdentity& identity) {
    // Each file vouches on its own: the record alone still spares a reader
    // the replay when the snapshot could not be written. The snapshot's
    // pieces go to the file as they are, never joined. Neither is flushed
    // to the device: both name the identity of a chain.json already
    // flushed, and one that a crash tears does not read (the snapshot's
    // digests, the record's strict reader), which costs the next reader
    // only the replay.
    const SnapshotParts parts = validated_snapshot_parts(state, identity, params);
    const Status snapshot =
        write_cache_file_atomically(validated_snapshot_path(paths), [&](platform::SyncedFileWriter& out) -> Status {
            VOVE_CHECK(out.append(text_of(parts.head)));
            for (const Bytes& body : parts.bodies) VOVE_CHECK(out.append(text_of(body)));
            return {};
        });
    const std::string record = validated_record_text(validated_record_of(state, identity, params));
    VOVE_CHECK(write_cache_file_atomically(validated_record_path(paths),
                                           [&](platform::SyncedFileWriter& out) { return out.append(record); }));
    return snapshot;
}

bool validated_files_vouch_for(const StoragePaths& paths, const ChainParams& params,
                               const platform::FileIdentity& identity) {
    const auto record = read_validated_record(paths);
    if (!record || !record_vouches_for(*record, params, identity)) return false;
    // Only the header is read: the pages of the sections are never touched.
    const auto snapshot = platform::map_file_checked(validated_snapshot_path(paths));
    return snapshot && snapshot_vouches_for(snapshot->text(), params, identity);
}

std::optional<ValidatedChainRecord> read_validated_record(const StoragePaths& paths) {
    auto text = platform::read_file_checked(validated_record_path(paths));
    // A record is a few hundred bytes; anything larger is no record of ours.
    if (!text || text->size() > 4096) return std::nullopt;
    auto record = read_json<ValidatedChainRecord>(*text);
    if (!record) return std::nullopt;
    return std::move(*record);
}

namespace {

constexpr std::string_view kSnapshotMagic = "vovesnap";
constexpr std::uint32_t kSnapshotVersion = 1;
// Blocks plus transactions per section: enough sections to share reading
// and digesting among the cores, each large enough to be worth a task.
constexpr std::size_t kSectionWeight = 2048;
// The smallest serialized block (header, empty list) and transaction.
constexpr std::size_t kMinBlockBytes = 80 + 1;
constexpr std::size_t kMinTxBytes = 4 + 1 + 1 + 4;

struct Section {
    std::uint64_t blocks = 0;  // none in the mempool's section
    std::uint64_t txs = 0;
    std::uint64_t length = 0;
    Hash32 digest{};
};

struct SnapshotHeader {
    std::string network;
    Hash32 rules{};  // SHA-256 of chain_rules_text
    platform::FileIdentity identity;
    std::uint64_t blocks = 0;
    CoinTally coins;
    std::vector<Section> sections;  // the blocks', in order
    Section mempool;
    std::size_t size = 0;  // bytes of the header, its digest included
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void put_hash(Bytes& out, const Hash32& hash) { out.insert(out.end(), hash.begin(), hash.end()); }

bool read_hash(std::span<const std::uint8_t>& in, Hash32& out) {
    if (in.size() < out.size()) return false;
    std::copy_n(in.begin(), out.size(), out.begin());
    in = in.subspan(out.size());
    return true;
}

void put_section(Bytes& out, const Section& section) {
    put_u64(out, section.blocks);
    put_u64(out, section.txs);
    put_u64(out, section.length);
    put_hash(out, section.digest);
}

bool read_section(std::span<const std::uint8_t>& in, Section& out) {
    return read_u64(in, out.blocks) && read_u64(in, out.txs) && read_u64(in, out.length) &&
           read_hash(in, out.digest);
}

Bytes snapshot_header_bytes(const SnapshotHeader& header) {
    Bytes out(kSnapshotMagic.begin(), kSnapshotMagic.end());
    put_u32(out, kSnapshotVersion);
    put_u32(out, static_cast<std::uint32_t>(header.network.size()));
    out.insert(out.end(), header.network.begin(), header.network.end());
    put_hash(out, header.rules);
    put_u64(out, header.identity.device);
    put_u64(out, header.identity.inode);
    put_u64(out, header.identity.size);
    put_u64(out, static_cast<std::uint64_t>(header.identity.modified_ns));
    put_u64(out, static_cast<std::uint64_t>(header.identity.changed_ns));
    put_u64(out, header.blocks);
    put_u64(out, header.coins.coins);
    put_u64(out, header.coins.value);
    put_u32(out, static_cast<std::uint32_t>(header.sections.size()));
    for (const Section& section : header.sections) put_section(out, section);
    put_section(out, header.mempool);
    put_hash(out, sha256(out));
    return out;
}

// The header of a snapshot of this version whose digest holds; none otherwise.
std::optional<SnapshotHeader> read_snapshot_header(std::string_view bytes) {
    const auto all = bytes_of(bytes);
    if (!bytes.starts_with(kSnapshotMagic)) return std::nullopt;
    auto in = all.subspan(kSnapshotMagic.size());
    SnapshotHeader header;
    std::uint32_t version = 0;
    std::uint32_t network_size = 0;
    if (!read_u32(in, version) || version != kSnapshotVersion || !read_u32(in, network_size) ||
        network_size > in.size())
        return std::nullopt;
    header.network.assign(in.begin(), in.begin() + network_size);
    in = in.subspan(network_size);
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    std::uint32_t sections = 0;
    if (!read_hash(in, header.rules) || !read_u64(in, header.identity.device) || !read_u64(in, header.identity.inode) ||
        !read_u64(in, header.identity.size) || !read_u64(in, modified) || !read_u64(in, changed) ||
        !read_u64(in, header.blocks) || !read_u64(in, header.coins.coins) || !read_u64(in, header.coins.value) ||
        !read_u32(in, sections) || sections > in.size() / (8 + 8 + 8 + 32))
        return std::nullopt;
    header.identity.modified_ns = static_cast<std::int64_t>(modified);
    header.identity.changed_ns = static_cast<std::int64_t>(changed);
    header.sections.resize(sections);
    for (Section& section : header.sections)
        if (!read_section(in, section)) return std::nullopt;
    if (!read_section(in, header.mempool)) return std::nullopt;
    const std::size_t digested = all.size() - in.size();
    Hash32 digest;
    if (!read_hash(in, digest) || digest != sha256(all.first(digested))) return std::nullopt;
    header.size = digested + digest.size();
    return header;
}

bool header_vouches_for(const SnapshotHeader& header, const ChainParams& params, const platform::FileIdentity& identity) {
    return header.network == params.network.name && header.identity == identity &&
           header.rules == chain_rules_digest(params);
}

// At least the bytes of a block's serialization (compact sizes counted at
// their widest), so a section's buffer is sized once.
std::size_t serialized_size_bound(const Block& block) {
    std::size_t n = 80 + 9;
    for (const Transaction& tx : block.transactions) {
        n += 4 + 9 + 9 + 4;
        for (const TxIn& in : tx.inputs) n += 36 + 9 + in.signature_script.size() + 4;
        for (const TxOut& out : tx.outputs) n += 8 + 9 + out.script_pubkey.size();
    }
    return n;
}

void put_block(Bytes& out, const Block& block) {
    const auto head = header_bytes(block.header);
    out.insert(out.end(), head.begin(), head.end());
    write_compact_size(out, block.transactions.size());
    for (const Transaction& tx : block.transactions) serialize_tx_into(out, tx);
}

// One transaction, and its txid: the hash of the bytes it was read from,
// which (the reader taking canonical forms only) are its serialization.
bool read_tx_and_id(std::span<const std::uint8_t>& in, Transaction& tx, Hash32& txid) {
    const auto start = in;
    if (!read_tx(in, tx)) return false;
    txid = sha256d(start.first(start.size() - in.size()));
    return true;
}

// A block whose transactions' txids go to `txids` from `next` on (bounded
// by the span's end).
bool read_block(std::span<const std::uint8_t>& in, Block& out, std::span<Hash32> txids, std::size_t& next) {
    std::uint64_t count = 0;
    if (!read_header(in, out.header) || !read_compact_size(in, count) || count > in.size() / kMinTxBytes ||
        count > txids.size() - next)
        return false;
    out.transactions.resize(count);
    for (Transaction& tx : out.transactions)
        if (!read_tx_and_id(in, tx, txids[next++])) return false;
    return true;
}

// Exactly `out.size()` transactions filling `in`.
bool read_txs(std::span<const std::uint8_t> in, std::span<Transaction> out) {
    for (Transaction& tx : out)
        if (!read_tx(in, tx)) return false;
    return in.empty();
}

}  // namespace

std::filesystem::path validated_snapshot_path(const StoragePaths& paths) {
    return data_dir_file(paths.data_dir, DataDirFile::validated_snapshot);
}

CoinTally coin_tally_of(const UtxoMap& utxos) {
    CoinTally tally{utxos.size(), 0};
    for (const auto& [outpoint, coin] : utxos) tally.value += coin.tx_out.value;
    return tally;
}

SnapshotParts validated_snapshot_parts(const ChainState& state, const platform::FileIdentity& identity,
                                       const ChainParams& params) {
    // Sections of whole blocks, cut by weight so that a few heavy blocks do
    // not make one section the whole work.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t begin = 0;
    std::size_t weight = 0;
    for (std::size_t h = 0; h < state.blocks.size(); ++h) {
        weight += 1 + state.blocks[h].transactions.size();
        if (weight >= kSectionWeight || h + 1 == state.blocks.size()) {
            ranges.emplace_back(begin, h + 1);
            begin = h + 1;
            weight = 0;
        }
    }
    // Every section, the mempool's last, serialized and digested across cores.
    std::vector<Bytes> bodies(ranges.size() + 1);
    SnapshotHeader header;
    header.network = state.network;
    header.rules = chain_rules_digest(params);
    header.identity = identity;
    header.blocks = state.blocks.size();
    header.coins = coin_tally_of(state.utxos);
    header.sections.resize(ranges.size());
    platform::parallel_ranges(bodies.size(), 0, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            Bytes& body = bodies[k];
            Section& section = k < ranges.size() ? header.sections[k] : header.mempool;
            if (k < ranges.size()) {
                std::size_t size = 0;
                for (std::size_t h = ranges[k].first; h < ranges[k].second; ++h)
                    size += serialized_size_bound(state.blocks[h]);
                body.reserve(size);
                for (std::size_t h = ranges[k].first; h < ranges[k].second; ++h) {
                    put_block(body, state.blocks[h]);
                    section.txs += state.blocks[h].transactions.size();
                }
                section.blocks = ranges[k].second - ranges[k].first;
            } else {
                for (const Transaction& tx : state.mempool) serialize_tx_into(body, tx);
                section.txs = state.mempool.size();
            }
            section.length = body.size();
            section.digest = sha256(body);
        }
    });
    return SnapshotParts{snapshot_header_bytes(header), std::move(bodies)};
}

std::string validated_snapshot_bytes(const ChainState& state, const platform::FileIdentity& identity,
                                     const ChainParams& params) {
    const SnapshotParts parts = validated_snapshot_parts(state, identity, params);
    std::size_t total = parts.head.size();
    for (const Bytes& body : parts.bodies) total += body.size();
    std::string out;
    out.reserve(total);
    out.append(text_of(parts.head));
    for (const Bytes& body : parts.bodies) out.append(text_of(body));
    return out;
}

bool snapshot_vouches_for(std::string_view bytes, const ChainParams& params, const platform::FileIdentity& identity) {
    const auto header = read_snapshot_header(bytes);
    return header && header_vouches_for(*header, params, identity);
}

std::optional<SnapshotChain> read_validated_snapshot(std::string_view bytes, const ChainParams& params,
                                                     const platform::FileIdentity& identity) {
    const auto header = read_snapshot_header(bytes);
    if (!header || !header_vouches_for(*header, params, identity)) return std::nullopt;
    // The sections follow the header in order and fill the file exactly;
    // each holds no more blocks than its bytes could.
    std::vector<std::size_t> offsets;
    offsets.reserve(header->sections.size() + 1);
    std::size_t at = header->size;
    std::uint64_t blocks = 0;
    std::uint64_t txs = 0;
    auto take = [&](const Section& section) {
        if (section.length > bytes.size() - at || section.blocks > section.length / kMinBlockBytes ||
            section.txs > section.length / kMinTxBytes)
            return false;
        offsets.push_back(at);
        at += section.length;
        return true;
    };
    for (const Section& section : header->sections) {
        if (section.blocks == 0 || !take(section)) return std::nullopt;
        blocks += section.blocks;
        txs += section.txs;
    }
    if (header->mempool.blocks != 0 || !take(header->mempool) || at != bytes.size() || blocks != header->blocks ||
        blocks == 0)
        return std::nullopt;

    SnapshotChain out;
    out.state.network = header->network;
    out.state.blocks.resize(blocks);
    out.state.mempool.resize(header->mempool.txs);
    out.coins = header->coins;
    out.txids.resize(txs);
    std::vector<std::size_t> first_block(header->sections.size());
    std::vector<std::size_t> first_tx(header->sections.size());
    for (std::size_t k = 1; k < first_block.size(); ++k) {
        first_block[k] = first_block[k - 1] + header->sections[k - 1].blocks;
        first_tx[k] = first_tx[k - 1] + header->sections[k - 1].txs;
    }
    const auto all = bytes_of(bytes);
    std::atomic<bool> ok{true};
    platform::parallel_ranges(offsets.size(), 0, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last && ok.load(std::memory_order_relaxed); ++k) {
            const bool is_mempool = k == header->sections.size();
            const Section& section = is_mempool ? header->mempool : header->sections[k];
            auto in = all.subspan(offsets[k], section.length);
            bool read = sha256(in) == section.digest;
            if (read && is_mempool) {
                read = read_txs(in, out.state.mempool);
            } else if (read) {
                // The section's txids, which it must fill exactly.
                const auto txids = std::span(out.txids).subspan(first_tx[k], section.txs);
                std::size_t next = 0;
                for (std::size_t h = first_block[k]; read && h < first_block[k] + section.blocks; ++h)
                    read = read_block(in, out.state.blocks[h], txids, next);
                read = read && in.empty() && next == txids.size();
            }
            if (!read) ok.store(false, std::memory_order_relaxed);
        }
    });
    if (!ok.load()) return std::nullopt;
    return out;
}

}  // namespace vove
