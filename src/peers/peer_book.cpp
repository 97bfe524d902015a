#include "peers/peer_book.h"

#include <array>

#include "config/config.h"
#include "ledger/data_dir_files.h"
#include "util/json_reader.h"
#include "peers/peer_address.h"
#include "peers/seeds.h"
#include "platform/durable_files.h"
#include "platform/files.h"
#include "util/text.h"

namespace vove {

namespace {

struct PeerBookRecord {
    std::vector<std::string> peers;
};

}  // namespace

template <>
struct JsonRecord<PeerBookRecord> {
    static constexpr std::string_view name = "PeerBook";
    static constexpr std::array fields{json_field<&PeerBookRecord::peers>("peers")};
};

std::filesystem::path peer_book_path(const Config& config) {
    const std::string_view name = trim_ws(config.p2p.peer_file);
    const std::filesystem::path data_dir(config.node.data_dir);
    return name.empty() ? data_dir_file(data_dir, DataDirFile::default_peer_book) : data_dir / name;
}

Result<PeerAddrSet> load_peer_book(const Config& config) {
    const auto path = peer_book_path(config);
    // Nothing to be found at the path (not even its metadata): nothing stored.
    const auto exists = platform::path_exists(path);
    if (!exists || !*exists) return PeerAddrSet{};
    auto read = platform::read_file_checked(path, nullptr, kPeerBookMaxBytes);
    if (!read) return fail(std::move(read).error().error);
    const std::string& text = *read;
    if (trim_ws(text).empty()) return PeerAddrSet{};
    const auto record = read_json<PeerBookRecord>(text);
    if (!record) return PeerAddrSet{};
    PeerAddrSet out;
    const SelfAddrContext self(config);
    for (const std::string& entry : record->peers) {
        std::string addr = normalize_peer_addr(entry);
        if (!self.is_self(addr)) out.insert(std::move(addr));
    }
    return out;
}

Status save_peer_book(const Config& config, const PeerAddrSet& peers) {
    const auto path = peer_book_path(config);
    if (path.has_parent_path()) VOVE_CHECK(platform::create_dir_all(path.parent_path()));
    const SelfAddrContext self(config);
    PeerAddrSet canonical;
    for (const std::string& entry : peers) {
        std::string addr = normalize_peer_addr(entry);
        if (!self.is_self(addr)) canonical.insert(std::move(addr));
    }
    const PeerBookRecord record{{canonical.begin(), canonical.end()}};
    return platform::write_file_replacing(path, to_json(record, JsonStyle::pretty));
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

void note_peer_dial(SharedPeerBook& book, std::string_view addr, bool succeeded) {
    const std::lock_guard lock(book.mutex);
    const std::string key = normalize_peer_addr(addr);
    if (succeeded) book.failed_dials.erase(key);
    else if (book.peers.contains(key)) book.failed_dials.insert(key);
}

namespace {

// Inserts under the lock; false when the address is left out.
bool insert_bounded(const PeerAddrSet& seeds, SharedPeerBook& book, std::string addr) {
    if (!is_storable_peer_addr(addr)) return false;
    if (book.peers.contains(addr)) return true;
    if (!seeds.contains(addr)) {
        std::size_t learned = 0;
        for (const std::string& known : book.peers)
            if (!seeds.contains(known)) ++learned;
        if (learned >= kMaxLearnedPeerAddrs) {
            auto victim = book.failed_dials.begin();
            while (victim != book.failed_dials.end() && seeds.contains(*victim)) ++victim;
            if (victim == book.failed_dials.end()) return false;
            book.peers.erase(*victim);
            book.failed_dials.erase(victim);
        }
    }
    book.peers.insert(std::move(addr));
    return true;
}

PeerAddrSet seed_set(const Config& config) {
    const auto seeds = configured_seed_peers(config);
    return PeerAddrSet(seeds.begin(), seeds.end());
}

}  // namespace

Status add_peer_addr(const Config& config, SharedPeerBook& book, std::string_view addr) {
    std::string canonical = normalize_peer_addr(addr);
    if (is_self_addr(config, canonical)) return {};
    const PeerAddrSet seeds = seed_set(config);
    const std::lock_guard lock(book.mutex);
    if (!insert_bounded(seeds, book, std::move(canonical))) return {};
    return save_peer_book(config, book.peers);
}

Status add_peer_addrs(const Config& config, SharedPeerBook& book, std::span<const std::string> addrs) {
    const SelfAddrContext self(config);
    const PeerAddrSet seeds = seed_set(config);
    const std::lock_guard lock(book.mutex);
    bool any = false;
    for (const std::string& addr : addrs) {
        std::string canonical = normalize_peer_addr(addr);
        if (self.is_self(canonical)) continue;
        any = true;
        insert_bounded(seeds, book, std::move(canonical));
    }
    if (!any) return {};
    return save_peer_book(config, book.peers);
}

}  // namespace vove
