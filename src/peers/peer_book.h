#pragma once
// The peer book: the addresses this node has learned (configuration, Addr
// messages, LAN beacons, its own dialling), kept in one JSON file in the data
// directory (peers.json unless `p2p.peer_file` names another).
//
// Peers decide what reaches the book, so it is bounded: beyond the
// configured seeds, at most kMaxLearnedPeerAddrs addresses, of them at most
// kMaxLearnedPerHost of one host (peer_addr_host), kMaxLearnedPerGroup of
// one address group (host names together one group) and
// kMaxLearnedPerTeller told by one network (the address group of the peer
// whose message named it, or of a LAN beacon's sender), each a sane
// "host:port" text. One network cannot fill it, whatever addresses it
// names, and one host listening on many ports cannot keep others out. A new
// address must fit every bound; past one, it takes the place of an address
// the node failed to dial within each bound it is past (same teller, host,
// group; any, for the total), or is left out. The file keeps who told each
// address beside the list ("told_by"), so the bounds and the shares below
// outlast a restart and a command's saves; an address the file names no
// teller for (a file of an older version, or one another program added)
// counts under no teller.
//
// A full book still takes a network that holds less than the others: a new
// address from a teller holding fewer learned addresses than the largest
// holder takes the place of one of that holder's, within the host and
// group bounds the new address is past: one the node failed to dial first,
// then one never dialled, then any. The addresses with no teller are one
// holder and give way like any other when they are the most; a holder of as
// many as another goes before it when it is the untold one, or when its
// teller's text sorts first. An address read from the file never takes
// another's place, whoever the file says told it. So tellers end up holding about as many each: with
// K attacking networks against H honest ones, honest addresses keep about
// H/(H+K) of a full book, and no more than that is promised.
//
// A dial is good only once the peer's Version passed its checks on the
// session it opened; a connection that ends before that, or brings no
// Version in time, is a failed dial (note_peer_dial).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/storage.h"
#include "platform/files.h"
#include "platform/mutex.h"
#include "platform/stderr_lines.h"
#include "util/error.h"

namespace vove {

inline constexpr std::size_t kMaxLearnedPeerAddrs = 1000;
inline constexpr std::size_t kMaxLearnedPerHost = 32;
inline constexpr std::size_t kMaxLearnedPerGroup = kMaxLearnedPeerAddrs / 4;
inline constexpr std::size_t kMaxLearnedPerTeller = 64;
inline constexpr std::size_t kMaxPeerAddrBytes = 255;
// A book of that many addresses takes about 300 KB; a larger file is not one
// this system wrote, and is refused rather than read without end.
inline constexpr std::uint64_t kPeerBookMaxBytes = 4 << 20;

using PeerAddrSet = std::set<std::string>;

// The book as its file holds it: the addresses, and the network that told
// each learned one (address_group_text of the teller); an address with no
// entry was read from a file that named no teller, or is a seed.
struct StoredPeerBook {
    PeerAddrSet peers;
    std::map<std::string, std::string> told_by;
    bool operator==(const StoredPeerBook&) const = default;
};

// data_dir joined with the trimmed `p2p.peer_file` ("peers.json" when blank);
// an absolute name stands alone.
std::filesystem::path peer_book_path(const Config& config);

// The canonical addresses of the book, self addresses dropped, cut to the
// bounds above (in byte order: a book filled before them keeps its first
// addresses of each host and group). A missing or blank file is an empty
// book; an unreadable one (also one that is not a regular file, is over
// kPeerBookMaxBytes, or is a link to nothing) is the error. A file that
// does not parse as a book is an empty book when it lies inside the data
// directory (links followed), and anywhere else the error "<resolved path>
// is not a peer book; not replacing it": `p2p.peer_file` may name any path,
// and the book must never replace another program's file. Outside the data
// directory a file with any key besides "peers" and "told_by" is not a peer
// book either: a book has no other key to lose at its next save.
Result<PeerAddrSet> load_peer_book(const Config& config);

// The same book with its tellers. A teller the file names is taken only in
// the form a session gives (is_address_group_text) and for an address the
// list holds; each counts against its teller's bound as when it was told.
Result<StoredPeerBook> load_stored_peer_book(const Config& config);

// Whether a peer-supplied address may be stored: at most 255 bytes, no
// control bytes, and ending in ":<port 1..65535>".
bool is_storable_peer_addr(std::string_view addr);

// The node's book, shared by its threads behind the peer mutex, with the
// addresses whose last dial failed (the first to go when the book is full)
// and those whose last dial was good (the last to go).
// The node changes it in memory; flush_peer_book writes it.
struct SharedPeerBook {
    platform::Mutex mutex VOVE_ACQUIRED_BEFORE(storage_mutex());
    PeerAddrSet peers VOVE_GUARDED_BY(mutex);
    PeerAddrSet failed_dials VOVE_GUARDED_BY(mutex);
    PeerAddrSet good_dials VOVE_GUARDED_BY(mutex);
    // The network that told each address (address_group_text of the
    // teller), learned here or read from the file; the seeds and the
    // addresses the file names no teller for have none.
    std::map<std::string, std::string> told_by VOVE_GUARDED_BY(mutex);
    // The file's addresses as this node last read or wrote them: a flush
    // takes back only what another process added since, never an address
    // this node dropped. The node's start sets it to the book it loaded.
    PeerAddrSet written VOVE_GUARDED_BY(mutex);
    // Where a save left out because the file is not a peer book (outside the
    // data directory) is told, held to a rate; none: not told. The node goes
    // on with the book in memory.
    platform::StderrLines* notices = nullptr;
    // Changes made, and how many of them the file holds.
    std::uint64_t changes VOVE_GUARDED_BY(mutex) = 0;
    std::uint64_t flushed_changes VOVE_GUARDED_BY(mutex) = 0;
    // The file as last read or written; none before the first flush.
    std::optional<std::optional<platform::FileIdentity>> file VOVE_GUARDED_BY(mutex);
};

// Records the outcome of dialling an address from the book: `greeted`
// when the peer's Version passed its checks on the session the dial opened,
// false when the dial failed or its session ended (or was ended) before
// such a Version came. An address not in the book is not noted.
void note_peer_dial(SharedPeerBook& book, std::string_view addr, bool greeted) VOVE_EXCLUDES(book.mutex);

// Adds one address, told by the network `teller` (address_group_text), to
// the book in memory. Self addresses are ignored without taking the lock;
// unstorable ones, and new ones past a bound with no address to take the
// place of (above), are left out.
void add_peer_addr(const Config& config, SharedPeerBook& book, std::string_view teller, std::string_view addr)
    VOVE_EXCLUDES(book.mutex);

// Adds every address of an Addr message.
void add_peer_addrs(const Config& config, SharedPeerBook& book, std::string_view teller,
                    std::span<const std::string> addrs) VOVE_EXCLUDES(book.mutex);

// When the book changed since the last flush, or the file moved since it
// was last read or written: under the peer files' lock, loads the file,
// adds to the book's addresses those the file gained since this node last
// read or wrote it (within the bounds, under the teller the file names),
// writes the file when it differs, and takes those in. Nothing another process wrote is
// lost, and nothing this node dropped comes back; the peer mutex is not
// held across the file. A
// flush refused because the file is not a peer book (or failing otherwise)
// is skipped with a line to `book.notices` when set, not an error.
Status flush_peer_book(const Config& config, SharedPeerBook& book) VOVE_EXCLUDES(book.mutex, storage_mutex());

// A change of the book outside a running node's memory (a command's, the
// node's start-up): one load, change and save of the file under the peer
// files' lock, taken with no node lock held. The only way, with
// flush_peer_book, that the book is written: sorted, canonical, without self
// addresses and duplicates, the file replaced whole. What is there first is
// read: a file that is not a peer book is left alone with load_peer_book's
// error when outside the data directory, and set aside
// ("<name>.bad-<unix time>") before the book takes its name when inside.
// The addresses that stay keep their tellers; those the change adds have
// none. The book as saved.
Result<StoredPeerBook> update_peer_book(const Config& config, const std::function<void(PeerAddrSet&)>& change)
    VOVE_EXCLUDES(storage_mutex());

// A command's addresses told by the network `teller`, added as one
// update_peer_book within the bounds. The file keeps the tellers, so a
// command that saves after every Addr, or runs again, still holds at most
// kMaxLearnedPerTeller addresses of one network.
Status add_told_peer_addrs(const Config& config, std::string_view teller, std::span<const std::string> addrs)
    VOVE_EXCLUDES(storage_mutex());

}  // namespace vove
