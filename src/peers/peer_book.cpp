#include "peers/peer_book.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ledger/data_dir_files.h"
#include "util/json_reader.h"
#include "peers/peer_address.h"
#include "peers/peer_file.h"
#include "peers/peer_files_lock.h"
#include "peers/seeds.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {

namespace {

// The addresses one network told, as the file keeps them.
struct ToldPeersRecord {
    std::string teller;
    std::vector<std::string> peers;
};

// The list, then who told what ("told_by", which files of earlier versions
// lack and which a book with no teller leaves out, so that it keeps the
// one-key form).
struct PeerBookRecord {
    std::vector<std::string> peers;
    std::vector<ToldPeersRecord> told_by;
};

// The same record with no key besides its own: what a file outside the
// data directory must be to be taken for a book.
struct ClosedPeerBookRecord : PeerBookRecord {};

// What a book with no teller is written as.
struct UntoldPeerBookRecord {
    std::vector<std::string> peers;
};

constexpr JsonFieldDesc may_be_absent(JsonFieldDesc field) {
    field.optional = true;
    return field;
}

}  // namespace

template <>
struct JsonRecord<ToldPeersRecord> {
    static constexpr std::string_view name = "ToldPeers";
    static constexpr std::array fields{json_field<&ToldPeersRecord::teller>("teller"),
                                       json_field<&ToldPeersRecord::peers>("peers")};
};

template <>
struct JsonRecord<PeerBookRecord> {
    static constexpr std::string_view name = "PeerBook";
    static constexpr std::array fields{json_field<&PeerBookRecord::peers>("peers"),
                                       may_be_absent(json_field<&PeerBookRecord::told_by>("told_by"))};
};

template <>
struct JsonRecord<ClosedPeerBookRecord> {
    static constexpr std::string_view name = "PeerBook";
    static constexpr std::array fields = JsonRecord<PeerBookRecord>::fields;
    static constexpr bool closed = true;
};

template <>
struct JsonRecord<UntoldPeerBookRecord> {
    static constexpr std::string_view name = "PeerBook";
    static constexpr std::array fields{json_field<&UntoldPeerBookRecord::peers>("peers")};
};

std::filesystem::path peer_book_path(const Config& config) {
    const std::string_view name = trim_ws(config.p2p.peer_file);
    const std::filesystem::path data_dir(config.node.data_dir);
    return name.empty() ? data_dir_file(data_dir, DataDirFile::default_peer_book) : data_dir / name;
}

namespace {

// A file that is not a peer book is some other program's (or another data
// directory's) unless it lies inside this data directory: `p2p.peer_file`
// can name any path, and a mistyped one must not cost a wallet its keys.
bool may_replace_foreign_file(const Config& config) {
    return may_replace_unloadable(peer_book_path(config), config.node.data_dir);
}

// What the book's file holds: none when it is there but is not a peer book
// (outside the data directory, also when it has a key besides "peers" and
// "told_by"). An absent or blank file is an empty book; a file that cannot
// be read (or a link to nothing) is the error.
Result<std::optional<PeerBookRecord>> read_stored_book(const Config& config) {
    return read_peer_file_record<PeerBookRecord, ClosedPeerBookRecord>(peer_book_path(config), config.node.data_dir,
                                                                       kPeerBookMaxBytes);
}

Error not_a_peer_book(const Config& config) { return not_replacing_foreign_file(peer_book_path(config), "peer book"); }

PeerAddrSet seed_set(const Config& config) {
    const auto seeds = configured_seed_peers(config);
    return PeerAddrSet(seeds.begin(), seeds.end());
}

// Where an address counts against the bounds.
struct BookKeys {
    std::string host;
    std::string group;                  // empty for host names: one group
    std::optional<std::string> teller;  // none: no teller known
};

BookKeys book_keys(std::string_view addr, std::optional<std::string> teller) {
    return {peer_addr_host(addr), address_group_text_of(addr), std::move(teller)};
}

std::optional<std::string> teller_of(const SharedPeerBook& book, const std::string& addr) VOVE_REQUIRES(book.mutex) {
    const auto it = book.told_by.find(addr);
    return it == book.told_by.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Who holds a learned address: the network that told it, none for one no
// network is known to have told (read from a file that names no teller).
using Holder = std::optional<std::string>;

// The learned addresses of a book (seeds not counted), in all, by host, by
// group and by teller: counted once per change, kept in step by
// insert_bounded.
class LearnedCounts {
public:
    LearnedCounts(const PeerAddrSet& seeds, const SharedPeerBook& book) VOVE_REQUIRES(book.mutex) {
        for (const std::string& addr : book.peers)
            if (!seeds.contains(addr)) add(book_keys(addr, teller_of(book, addr)));
    }
    void add(const BookKeys& keys) {
        ++total_;
        ++hosts_[keys.host];
        ++groups_[keys.group];
        if (keys.teller) ++tellers_[*keys.teller];
        else ++untold_;
    }
    void remove(const BookKeys& keys) {
        --total_;
        --hosts_[keys.host];
        --groups_[keys.group];
        if (keys.teller) --tellers_[*keys.teller];
        else --untold_;
    }
    std::size_t total() const { return total_; }
    std::size_t of_host(const BookKeys& keys) const { return count(hosts_, keys.host); }
    std::size_t of_group(const BookKeys& keys) const { return count(groups_, keys.group); }
    std::size_t of_teller(const std::string& teller) const { return count(tellers_, teller); }
    // The holder of the most learned addresses and how many it holds; of
    // holders of as many, the untold one, then the teller whose text sorts
    // first.
    std::pair<Holder, std::size_t> largest_holder() const {
        std::pair<Holder, std::size_t> largest{std::nullopt, untold_};
        for (const auto& [teller, held] : tellers_)
            if (held > largest.second) largest = {teller, held};
        return largest;
    }

private:
    static std::size_t count(const std::map<std::string, std::size_t>& counts, const std::string& key) {
        const auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    }
    std::size_t total_ = 0;
    std::size_t untold_ = 0;
    std::map<std::string, std::size_t> hosts_;
    std::map<std::string, std::size_t> groups_;
    std::map<std::string, std::size_t> tellers_;
};

void drop_learned(SharedPeerBook& book, LearnedCounts& counts, const std::string& addr, const BookKeys& keys)
    VOVE_REQUIRES(book.mutex) {
    counts.remove(keys);
    book.told_by.erase(addr);
    book.failed_dials.erase(addr);
    book.good_dials.erase(addr);
    book.peers.erase(addr);
}

// Drops the first learned address the node failed to dial that `same`
// accepts; false when there is none.
bool drop_failed_dial(const PeerAddrSet& seeds, SharedPeerBook& book, LearnedCounts& counts,
                      const std::function<bool(const BookKeys&)>& same) VOVE_REQUIRES(book.mutex) {
    for (const std::string& addr : book.failed_dials) {
        if (seeds.contains(addr)) continue;
        const BookKeys keys = book_keys(addr, teller_of(book, addr));
        if (!same(keys)) continue;
        drop_learned(book, counts, std::string(addr), keys);
        return true;
    }
    return false;
}

// Drops one learned address of `holder` that `same` accepts: the first the
// node failed to dial, else the first never dialled, else the first;
// false when the holder has none there.
bool drop_holders_address(const PeerAddrSet& seeds, SharedPeerBook& book, LearnedCounts& counts,
                          const Holder& holder, const std::function<bool(const BookKeys&)>& same)
    VOVE_REQUIRES(book.mutex) {
    const std::string* failed = nullptr;
    const std::string* undialled = nullptr;
    const std::string* any = nullptr;
    for (const std::string& addr : book.peers) {
        if (seeds.contains(addr)) continue;
        const Holder teller = teller_of(book, addr);
        if (teller != holder) continue;
        if (!same(book_keys(addr, teller))) continue;
        if (book.failed_dials.contains(addr)) {
            failed = &addr;
            break;
        }
        if (undialled == nullptr && !book.good_dials.contains(addr)) undialled = &addr;
        if (any == nullptr) any = &addr;
    }
    const std::string* chosen = failed ? failed : undialled ? undialled : any;
    if (chosen == nullptr) return false;
    const std::string addr = *chosen;
    drop_learned(book, counts, addr, book_keys(addr, holder));
    return true;
}

// How an address reaches the book: told by a peer in this process, or read
// from the file (whoever the file says told it).
enum class Arrival : std::uint8_t { told, read };

// Inserts under the lock; true when the book gained the address (false
// when it held it already or left it out). An address must fit every
// bound; past one, it takes the place of another that is within each bound
// it is past, so that one dropped address makes room in all of them: in a
// full book, one of the largest holder's when its teller holds fewer (the
// teller's own bound still holds); else one the node failed to dial. An
// address read from the file, or told by no one, takes no place.
bool insert_bounded(const PeerAddrSet& seeds, SharedPeerBook& book, LearnedCounts& counts, std::string addr,
                    std::optional<std::string> teller, Arrival arrival) VOVE_REQUIRES(book.mutex) {
    if (!is_storable_peer_addr(addr)) return false;
    if (book.peers.contains(addr)) return false;
    if (!seeds.contains(addr)) {
        BookKeys keys = book_keys(addr, std::move(teller));
        const bool past_teller = keys.teller && counts.of_teller(*keys.teller) >= kMaxLearnedPerTeller;
        const bool past_host = counts.of_host(keys) >= kMaxLearnedPerHost;
        const bool past_group = counts.of_group(keys) >= kMaxLearnedPerGroup;
        const bool past_total = counts.total() >= kMaxLearnedPeerAddrs;
        if (past_teller || past_host || past_group || past_total) {
            if (!keys.teller || arrival == Arrival::read) return false;
            const auto within_past = [&](const BookKeys& k) {
                return (!past_host || k.host == keys.host) && (!past_group || k.group == keys.group);
            };
            bool room = false;
            if (past_total && !past_teller) {
                const auto [largest, held] = counts.largest_holder();
                if (counts.of_teller(*keys.teller) < held)
                    room = drop_holders_address(seeds, book, counts, largest, within_past);
            }
            if (!room)
                room = drop_failed_dial(seeds, book, counts, [&](const BookKeys& k) {
                    return (!past_teller || k.teller == keys.teller) && within_past(k);
                });
            if (!room) return false;
        }
        counts.add(keys);
        if (keys.teller) book.told_by.emplace(addr, std::move(*keys.teller));
    }
    book.peers.insert(std::move(addr));
    return true;
}

// `kept` and then, within the bounds, the addresses of `added` in byte
// order, under the tellers `added` names; none takes another's place.
StoredPeerBook within_book_bounds(const Config& config, StoredPeerBook kept, const StoredPeerBook& added) {
    const PeerAddrSet seeds = seed_set(config);
    SharedPeerBook book;
    const platform::MutexGuard scratch(book.mutex);  // uncontended: the book is this call's own
    book.peers = std::move(kept.peers);
    book.told_by = std::move(kept.told_by);
    LearnedCounts counts(seeds, book);
    for (const std::string& addr : added.peers) {
        const auto told = added.told_by.find(addr);
        insert_bounded(seeds, book, counts, addr,
                       told == added.told_by.end() ? std::nullopt : std::optional<std::string>(told->second),
                       Arrival::read);
    }
    return {std::move(book.peers), std::move(book.told_by)};
}

// Writes the book; the caller holds the peer files' lock. A file there that
// is not a peer book and lies outside the data directory fails the save
// (nothing is written); inside it, such a file is set aside before the book
// takes its name.
Status save_peer_book(const Config& config, const StoredPeerBook& book) {
    const auto path = peer_book_path(config);
    if (path.has_parent_path()) VOVE_CHECK(platform::create_dir_all(path.parent_path()));
    if (!VOVE_TRY(read_stored_book(config))) {
        if (!may_replace_foreign_file(config)) return fail(not_a_peer_book(config));
        VOVE_CHECK(platform::set_aside(path));
    }
    const SelfAddrContext self(config);
    PeerAddrSet canonical;
    // Each teller's addresses, in byte order of both.
    std::map<std::string, std::vector<std::string>> told;
    for (const std::string& entry : book.peers) {
        std::string addr = normalize_peer_addr(entry);
        if (self.is_self(addr) || canonical.contains(addr)) continue;
        if (const auto teller = book.told_by.find(entry); teller != book.told_by.end())
            told[teller->second].push_back(addr);
        canonical.insert(std::move(addr));
    }
    for (auto& [teller, addrs] : told) std::ranges::sort(addrs);
    std::vector<std::string> listed(canonical.begin(), canonical.end());
    if (told.empty())
        return platform::write_file_replacing(path, to_json(UntoldPeerBookRecord{std::move(listed)}, JsonStyle::pretty));
    PeerBookRecord record{std::move(listed), {}};
    for (auto& [teller, addrs] : told) record.told_by.push_back({teller, std::move(addrs)});
    return platform::write_file_replacing(path, to_json(record, JsonStyle::pretty));
}

// The book as the file lists it, before the bounds: canonical addresses,
// self addresses dropped, each with the first teller the file names for it
// when that is a group's text.
StoredPeerBook listed_book(const Config& config, const PeerBookRecord& record) {
    StoredPeerBook listed;
    const SelfAddrContext self(config);
    for (const std::string& entry : record.peers) {
        std::string addr = normalize_peer_addr(entry);
        if (!self.is_self(addr)) listed.peers.insert(std::move(addr));
    }
    for (const ToldPeersRecord& told : record.told_by) {
        if (!is_address_group_text(told.teller)) continue;
        for (const std::string& entry : told.peers) {
            std::string addr = normalize_peer_addr(entry);
            if (listed.peers.contains(addr)) listed.told_by.emplace(std::move(addr), told.teller);
        }
    }
    return listed;
}

}  // namespace

Result<StoredPeerBook> load_stored_peer_book(const Config& config) {
    const auto stored = VOVE_TRY(read_stored_book(config));
    if (!stored) {
        if (!may_replace_foreign_file(config)) return fail(not_a_peer_book(config));
        return StoredPeerBook{};
    }
    return within_book_bounds(config, {}, listed_book(config, *stored));
}

Result<PeerAddrSet> load_peer_book(const Config& config) {
    return VOVE_TRY(load_stored_peer_book(config)).peers;
}

bool is_storable_peer_addr(std::string_view addr) {
    if (addr.empty() || addr.size() > kMaxPeerAddrBytes) return false;
    for (char c : addr)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto port = parse_unsigned<std::uint16_t>(addr.substr(colon + 1));
    return port && *port != 0 && addr.substr(colon + 1).find('+') == std::string_view::npos;
}

void note_peer_dial(SharedPeerBook& book, std::string_view addr, bool greeted) {
    const platform::MutexGuard lock(book.mutex);
    const std::string key = normalize_peer_addr(addr);
    if (!book.peers.contains(key)) return;
    (greeted ? book.failed_dials : book.good_dials).erase(key);
    (greeted ? book.good_dials : book.failed_dials).insert(key);
}

namespace {

// The canonical addresses of `addrs`, self addresses dropped.
template <class Addrs>
std::vector<std::string> canonical_addrs(const Config& config, const Addrs& addrs) {
    const SelfAddrContext self(config);
    std::vector<std::string> canonical;
    for (std::string_view addr : addrs) {
        std::string text = normalize_peer_addr(addr);
        if (!self.is_self(text)) canonical.push_back(std::move(text));
    }
    return canonical;
}

// The new addresses of `addrs`, canonical, self addresses dropped before
// the lock is taken, each within the bounds.
template <class Addrs>
void add_addrs(const Config& config, SharedPeerBook& book, std::string_view teller, const Addrs& addrs)
    VOVE_EXCLUDES(book.mutex) {
    std::vector<std::string> fresh = canonical_addrs(config, addrs);
    if (fresh.empty()) return;
    const PeerAddrSet seeds = seed_set(config);
    const platform::MutexGuard lock(book.mutex);
    std::erase_if(fresh, [&](const std::string& addr) VOVE_REQUIRES(book.mutex) { return book.peers.contains(addr); });
    if (fresh.empty()) return;
    LearnedCounts counts(seeds, book);
    for (std::string& addr : fresh)
        if (insert_bounded(seeds, book, counts, std::move(addr), std::string(teller), Arrival::told)) ++book.changes;
}

}  // namespace

void add_peer_addr(const Config& config, SharedPeerBook& book, std::string_view teller, std::string_view addr) {
    add_addrs(config, book, teller, std::array{addr});
}

void add_peer_addrs(const Config& config, SharedPeerBook& book, std::string_view teller,
                    std::span<const std::string> addrs) {
    add_addrs(config, book, teller, addrs);
}

Status flush_peer_book(const Config& config, SharedPeerBook& book) {
    const auto path = peer_book_path(config);
    const auto seen = platform::file_identity(path);
    // A scratch book, held under its own (uncontended) lock throughout so
    // that it is changed as the node's is.
    SharedPeerBook merged;
    const platform::MutexGuard scratch(merged.mutex);
    std::uint64_t taken = 0;
    PeerAddrSet written_before;
    {
        const platform::MutexGuard lock(book.mutex);
        const bool moved = !seen || !book.file || *book.file != *seen;
        if (book.changes == book.flushed_changes && !moved) return {};
        merged.peers = book.peers;
        merged.told_by = book.told_by;
        written_before = book.written;
        taken = book.changes;
    }
    const PeerAddrSet seeds = seed_set(config);
    std::optional<platform::FileIdentity> written;
    // What another process added to the file since this node last read or
    // wrote it, under the teller the file names. The rest of the file is
    // this node's own: an address there that the book lacks is one the node
    // dropped, and stays dropped.
    std::vector<std::pair<std::string, Holder>> added_elsewhere;
    auto flushed = with_peer_files_locked(config.node.data_dir, [&]() VOVE_REQUIRES(merged.mutex) -> Status {
        const StoredPeerBook stored = VOVE_TRY(load_stored_peer_book(config));
        LearnedCounts counts(seeds, merged);
        for (const std::string& addr : stored.peers) {
            if (written_before.contains(addr)) continue;
            const auto told = stored.told_by.find(addr);
            const Holder teller = told == stored.told_by.end() ? std::nullopt : Holder(told->second);
            if (insert_bounded(seeds, merged, counts, addr, teller, Arrival::read))
                added_elsewhere.emplace_back(addr, teller);
        }
        StoredPeerBook image{merged.peers, merged.told_by};
        if (image != stored) VOVE_CHECK(save_peer_book(config, image));
        written = VOVE_TRY(platform::file_identity(path));
        return {};
    });
    if (!flushed) {
        // The book stays in memory; the next flush tries again.
        if (book.notices == nullptr) return flushed;
        book.notices->print("peer book save skipped", cat("peer book save skipped: ", flushed.error().display()));
        return {};
    }
    const platform::MutexGuard lock(book.mutex);
    LearnedCounts counts(seeds, book);
    for (auto& [addr, teller] : added_elsewhere)
        insert_bounded(seeds, book, counts, std::move(addr), std::move(teller), Arrival::read);
    book.written = std::move(merged.peers);
    book.file = written;
    book.flushed_changes = taken;
    return {};
}

Result<StoredPeerBook> update_peer_book(const Config& config, const std::function<void(PeerAddrSet&)>& change) {
    StoredPeerBook saved;
    VOVE_CHECK(with_peer_files_locked(config.node.data_dir, [&]() -> Status {
        StoredPeerBook loaded = VOVE_TRY(load_stored_peer_book(config));
        PeerAddrSet book = loaded.peers;
        change(book);
        // What the change added joins within the bounds, after what stays
        // (each under its teller).
        StoredPeerBook kept, added;
        for (const std::string& addr : book) {
            if (!loaded.peers.contains(addr)) {
                added.peers.insert(addr);
                continue;
            }
            kept.peers.insert(addr);
            if (auto told = loaded.told_by.extract(addr)) kept.told_by.insert(std::move(told));
        }
        saved = within_book_bounds(config, std::move(kept), added);
        return save_peer_book(config, saved);
    }));
    return saved;
}

Status add_told_peer_addrs(const Config& config, std::string_view teller, std::span<const std::string> addrs) {
    const std::vector<std::string> canonical = canonical_addrs(config, addrs);
    const PeerAddrSet seeds = seed_set(config);
    const std::string told_by(teller);
    return with_peer_files_locked(config.node.data_dir, [&]() -> Status {
        // The file's tellers count: what one network told earlier runs, or
        // this one before its last save, holds its place against the bound.
        StoredPeerBook loaded = VOVE_TRY(load_stored_peer_book(config));
        SharedPeerBook book;
        const platform::MutexGuard scratch(book.mutex);  // uncontended: the book is this call's own
        book.peers = std::move(loaded.peers);
        book.told_by = std::move(loaded.told_by);
        LearnedCounts counts(seeds, book);
        for (const std::string& addr : canonical) insert_bounded(seeds, book, counts, addr, told_by, Arrival::told);
        return save_peer_book(config, {book.peers, book.told_by});
    });
}

}  // namespace vove
