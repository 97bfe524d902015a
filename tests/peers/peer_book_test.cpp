#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "peers/peer_book.h"
#include "platform/stderr_lines.h"
#include "support/files.h"
#include "support/regtest.h"

namespace vove {
namespace {

// The whole book written as given, through the one locked update.
Status store_book(const Config& config, const PeerAddrSet& peers) {
    VOVE_CHECK(update_peer_book(config, [&](PeerAddrSet& stored) { stored = peers; }));
    return {};
}

using vove::testing::fresh_dir;

// Each address told by a network of its own: only the address's own bounds
// apply.
void add_each_told_apart(const Config& config, SharedPeerBook& book, const std::vector<std::string>& addrs) {
    for (const std::string& addr : addrs) add_peer_addr(config, book, "teller of " + addr, addr);
}

// A node started on the book's file, as after SIGTERM: the addresses with
// the tellers the file names, no dial known.
std::unique_ptr<SharedPeerBook> restarted_book(const Config& config) {
    auto book = std::make_unique<SharedPeerBook>();
    StoredPeerBook stored = load_stored_peer_book(config).value();
    book->peers = book->written = stored.peers;
    book->told_by = std::move(stored.told_by);
    return book;
}

class PeerBook : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir("peer-book");
        std::filesystem::create_directories(dir_);
        config_ = vove::testing::regtest_config(dir_);
        config_.p2p.bind = "127.0.0.1:19444";
        config_.p2p.advertise_addr = "";
        config_.p2p.bootnodes.clear();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write_book(const std::string& text) { std::ofstream(peer_book_path(config_), std::ios::binary) << text; }
    std::string read_book() { return testing::read_file(peer_book_path(config_)).value_or("<missing>"); }

    std::filesystem::path dir_;
    Config config_;
};

TEST_F(PeerBook, PathFromTheTrimmedName) {
    config_.p2p.peer_file = "   ";
    EXPECT_EQ(peer_book_path(config_), dir_ / "peers.json");
    config_.p2p.peer_file = "  book.json  ";
    EXPECT_EQ(peer_book_path(config_), dir_ / "book.json");
    config_.p2p.peer_file = "/elsewhere/b.json";
    EXPECT_EQ(peer_book_path(config_), std::filesystem::path("/elsewhere/b.json"));
}

// The node's book used to rewrite its file on every address, known or not:
// now addresses change the book in memory and a flush writes the file once,
// only when it lacks something, and takes in what another process (a `sync`
// beside the node) wrote meanwhile instead of writing over it.
TEST_F(PeerBook, TheNodesBookIsWrittenByItsFlushAndKeepsWhatOthersWrote) {
    config_.p2p.peer_file = "  book.json  ";
    write_book(R"({"peers":["10.2.3.4:19444"]})");
    SharedPeerBook book;
    book.peers = load_peer_book(config_).value();
    for (const char* addr : {" tcp://10.2.3.4:19444 ", "", "  ", "tcp://", "127.0.0.1:19444"})
        add_peer_addr(config_, book, "10.0.0.0/16", addr);
    EXPECT_EQ(book.changes, 0u);
    add_peer_addr(config_, book, "10.0.0.0/16", "10.5.6.7:1");
    EXPECT_EQ(read_book(), R"({"peers":["10.2.3.4:19444"]})");  // nothing written yet

    // Another process adds an address; the flush keeps it and adds ours.
    ASSERT_TRUE(update_peer_book(config_, [](PeerAddrSet& peers) { peers.insert("10.9.9.9:2"); }));
    ASSERT_TRUE(flush_peer_book(config_, book));
    // Beside the list, who told what: the only learned address here.
    EXPECT_EQ(read_book(), R"({
  "peers": [
    "10.2.3.4:19444",
    "10.5.6.7:1",
    "10.9.9.9:2"
  ],
  "told_by": [
    {
      "teller": "10.0.0.0/16",
      "peers": [
        "10.5.6.7:1"
      ]
    }
  ]
})");
    EXPECT_TRUE(book.peers.contains("10.9.9.9:2"));
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_TRUE(entry.path().filename() == "book.json" || entry.path().filename() == "storage.lock")
            << entry.path();

    // Nothing new on either side: nothing written.
    const auto before = platform::file_identity(peer_book_path(config_)).value();
    ASSERT_TRUE(flush_peer_book(config_, book));
    add_peer_addr(config_, book, "10.0.0.0/16", "10.5.6.7:1");
    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_EQ(platform::file_identity(peer_book_path(config_)).value(), before);

    // A file the other process rewrote with nothing new is only read.
    ASSERT_TRUE(update_peer_book(config_, [](PeerAddrSet&) {}));
    const auto rewritten = platform::file_identity(peer_book_path(config_)).value();
    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_EQ(platform::file_identity(peer_book_path(config_)).value(), rewritten);
}

TEST_F(PeerBook, LoadingIsLenientExceptForUnreadableFiles) {
    const std::pair<std::string, PeerAddrSet> cases[] = {
        {"", {}},
        {"  \n ", {}},
        {R"({"peers": 5})", {}},
        {R"({"other": []})", {}},
        {R"({"peers": ["1.2.3.4:1"]} x)", {}},
        {R"({"peers": ["tcp://1.2.3.4:17444", " 1.2.3.4:17444 ", "127.0.0.1:19444", ""], "x": 1})",
         {"1.2.3.4:17444"}},
    };
    for (const auto& [text, expected] : cases) {
        write_book(text);
        EXPECT_EQ(load_peer_book(config_).value(), expected) << text;
    }
    std::filesystem::remove(peer_book_path(config_));
    EXPECT_EQ(load_peer_book(config_).value(), PeerAddrSet{});

    ASSERT_TRUE(store_book(config_, {}));
    EXPECT_EQ(read_book(), "{\n  \"peers\": []\n}");

    // What is not a plain file of a sane size is the error, at once: a
    // directory, a device that never ends, a file past the bound.
    const auto path = peer_book_path(config_);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(load_peer_book(config_).error().display_chain(), path.string() + " is not a regular file (a directory)");
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_EQ(load_peer_book(config_).error().display_chain(),
              path.string() + " is not a regular file (a character device)");
    std::filesystem::remove(path);
    std::ofstream(path) << "{\"peers\": []}" << std::string(kPeerBookMaxBytes, ' ');
    EXPECT_EQ(load_peer_book(config_).error().display_chain(),
              path.string() + " is too large: " + std::to_string(kPeerBookMaxBytes + 13) + " bytes, at most " +
                  std::to_string(kPeerBookMaxBytes) + " allowed");
}

// A peer file naming another data directory's wallet used to be read as an
// empty book and replaced with a list of peers: the keys were gone. A file
// that is not a book is never replaced outside the data directory (links
// followed); inside it, it is set aside before the book takes its name.
TEST_F(PeerBook, AFileThatIsNotABookIsReplacedOnlyInsideTheDataDirectory) {
    const auto other = testing::fresh_dir("foreign-peer-file");
    std::filesystem::create_directories(other);
    const std::string wallet = R"({"version":1,"network":"regtest","keys":[{"secret_key_hex":"11"}]})";
    std::ofstream(other / "wallet.json", std::ios::binary) << wallet;
    std::filesystem::create_symlink(other / "wallet.json", dir_ / "linked.json");
    std::vector<std::string> lines;
    platform::StderrLines notices({}, [&](const std::string& line) { lines.push_back(line); });

    for (const std::string& name : {(other / "wallet.json").string(), "../" + other.filename().string() + "/wallet.json",
                                    std::string("linked.json")}) {
        config_.p2p.peer_file = name;
        const std::string refused = (other / "wallet.json").string() + " is not a peer book; not replacing it";
        const auto loaded = load_peer_book(config_);
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().display_chain(), refused);
        EXPECT_EQ(store_book(config_, {"1.2.3.4:1"}).error().display_chain(), refused);
        // A running node skips the save with a line and goes on.
        SharedPeerBook book;
        book.notices = &notices;
        lines.clear();
        add_peer_addr(config_, book, "1.2.0.0/16", "1.2.3.4:1");
        add_peer_addrs(config_, book, "1.2.0.0/16", std::vector<std::string>{"5.6.7.8:1"});
        EXPECT_TRUE(flush_peer_book(config_, book));
        EXPECT_EQ(lines, std::vector<std::string>(1, "peer book save skipped: " + refused));
        EXPECT_EQ(book.peers.size(), 2u);
        EXPECT_EQ(testing::read_file(other / "wallet.json").value(), wallet) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "linked.json"));
    }

    // Outside, a book is still a book; a file with any other key is not
    // one, since its first save would lose that key.
    config_.p2p.peer_file = (other / "book.json").string();
    std::ofstream(other / "book.json") << R"({"peers": ["9.9.9.9:1"]})";
    ASSERT_TRUE(store_book(config_, {"1.2.3.4:1", "9.9.9.9:1"}));
    EXPECT_EQ(load_peer_book(config_).value(), (PeerAddrSet{"1.2.3.4:1", "9.9.9.9:1"}));
    // Its own key for who told what is a book's too: the saves go on.
    ASSERT_TRUE(add_told_peer_addrs(config_, "127.1.0.0/16", std::vector<std::string>{"10.50.0.1:1"}));
    ASSERT_TRUE(store_book(config_, {"1.2.3.4:1", "10.50.0.1:1"}));
    EXPECT_EQ(restarted_book(config_)->told_by, (std::map<std::string, std::string>{{"10.50.0.1:1", "127.1.0.0/16"}}));
    const std::string keyed = R"({"peers": [], "secret": "keep me"})";
    config_.p2p.peer_file = (other / "keyed.json").string();
    std::ofstream(other / "keyed.json") << keyed;
    const std::string not_a_book = (other / "keyed.json").string() + " is not a peer book; not replacing it";
    EXPECT_EQ(load_peer_book(config_).error().display_chain(), not_a_book);
    EXPECT_EQ(store_book(config_, {"1.2.3.4:1"}).error().display_chain(), not_a_book);
    EXPECT_EQ(testing::read_file(other / "keyed.json").value(), keyed);

    // Inside, the file loads as an empty book and is kept under a new name.
    config_.p2p.peer_file = "sub/book.json";
    std::filesystem::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "sub" / "book.json", std::ios::binary) << wallet;
    EXPECT_EQ(load_peer_book(config_).value(), PeerAddrSet{});
    ASSERT_TRUE(store_book(config_, {"1.2.3.4:1"}));
    EXPECT_EQ(load_peer_book(config_).value(), PeerAddrSet{"1.2.3.4:1"});
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "sub"))
        if (entry.path().filename() != "book.json") aside.push_back(testing::read_file(entry.path()).value());
    EXPECT_EQ(aside, std::vector<std::string>{wallet});
    std::filesystem::remove_all(other);
}

// A link to nothing (a disk not mounted) is not an empty book: it is the
// error, and the link is kept.
TEST_F(PeerBook, ALinkToNothingIsAnError) {
    const auto target = dir_ / "unmounted" / "peers.json";
    std::filesystem::create_symlink(target, peer_book_path(config_));
    const std::string named =
        peer_book_path(config_).string() + " is a symbolic link to " + target.string() + ", which does not exist";
    EXPECT_EQ(load_peer_book(config_).error().display_chain(), named);
    EXPECT_EQ(store_book(config_, {"1.2.3.4:1"}).error().display_chain(), named);
    EXPECT_TRUE(std::filesystem::is_symlink(peer_book_path(config_)));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PeerBook, StorableAddresses) {
    for (const char* ok : {"1.2.3.4:1", "[::1]:65535", "seed.example:17444", "h:80"})
        EXPECT_TRUE(is_storable_peer_addr(ok)) << ok;
    for (const std::string& bad : {std::string("1.2.3.4"), std::string("1.2.3.4:0"), std::string("h:65536"),
                                  std::string("h:+80"), std::string(":80"), std::string("a\x01:1"),
                                  std::string("h:80x"), std::string(253, 'h') + ":80"})
        EXPECT_FALSE(is_storable_peer_addr(bad)) << bad;
    EXPECT_TRUE(is_storable_peer_addr(std::string(252, 'h') + ":80"));
}

// Peers used to grow the book without bound: now learned addresses stop at a
// cap. A teller holding as many as any other makes room only in place of an
// address that failed to dial.
TEST_F(PeerBook, LearnedAddressesAreCappedAndSeedsAlwaysKept) {
    config_.p2p.bootnodes = {"seed.example:1"};
    SharedPeerBook book;
    std::vector<std::string> learned;
    // Four networks' worth: one network alone holds a quarter of the book.
    for (std::size_t i = 0; i < kMaxLearnedPeerAddrs; ++i)
        learned.push_back("10." + std::to_string(i / 250) + "." + std::to_string(i % 250 / 100) + "." +
                          std::to_string(i % 100) + ":1");
    learned.push_back("bad\x01:1");
    add_each_told_apart(config_, book, learned);
    EXPECT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);

    const std::string teller = "teller of 10.3.2.99:1";  // holds one, as every other does
    add_peer_addr(config_, book, teller, "11.0.0.1:1");
    EXPECT_FALSE(book.peers.contains("11.0.0.1:1"));
    add_peer_addr(config_, book, teller, "seed.example:1");
    EXPECT_TRUE(book.peers.contains("seed.example:1"));

    note_peer_dial(book, "10.0.0.7:1", false);
    add_peer_addr(config_, book, teller, "11.0.0.1:1");
    EXPECT_TRUE(book.peers.contains("11.0.0.1:1"));
    EXPECT_FALSE(book.peers.contains("10.0.0.7:1"));
    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_EQ(load_peer_book(config_).value(), book.peers);
}

// One host listening on many ports, or one network of many hosts, used to
// fill the book (1,000 addresses of one IP in 10 s of Versions) and keep
// honest addresses out for good. Each is held to its bound; past it, a new
// address takes only the place of one of its own kind the node failed to
// dial. Seeds count against nothing; loading cuts a book to the bounds.
TEST_F(PeerBook, NoOneHostOrNetworkFillsTheBook) {
    config_.p2p.bootnodes = {"10.1.0.1:9999"};
    std::vector<std::string> addrs;
    for (int port = 1; port <= 40; ++port) addrs.push_back("10.1.0.1:" + std::to_string(port));
    for (int i = 0; i < 300; ++i) addrs.push_back("10.2." + std::to_string(i / 100) + "." + std::to_string(i % 100) + ":1");
    for (int i = 0; i < 300; ++i) addrs.push_back("host" + std::to_string(i) + ".example:1");
    const auto fill = [&](SharedPeerBook& book) {
        add_each_told_apart(config_, book, addrs);
        add_peer_addr(config_, book, "seed's teller", "10.1.0.1:9999");
    };
    SharedPeerBook book;
    fill(book);
    const auto count = [&](std::string_view prefix) {
        return std::ranges::count_if(book.peers, [&](const std::string& a) { return a.starts_with(prefix); });
    };
    EXPECT_EQ(count("10.1.0.1:"), 33);  // 32 learned and the seed
    EXPECT_EQ(count("10.2."), 250);
    EXPECT_EQ(count("host"), 250);
    EXPECT_EQ(book.peers.size(), 533u);

    struct Case {
        const char* name;
        const char* failed;  // dialled and failed first; "" none
        const char* added;
        bool taken;
    };
    const std::vector<Case> cases{
        {"a host at its bound", "", "10.1.0.1:41", false},
        {"a host at its bound, another host failed", "10.2.0.5:1", "10.1.0.1:41", false},
        {"a host at its bound, one of its own failed", "10.1.0.1:7", "10.1.0.1:41", true},
        {"a network at its bound", "", "10.2.9.9:1", false},
        {"a network at its bound, one of its own failed", "10.2.0.5:1", "10.2.9.9:1", true},
        {"names are one network", "10.2.0.6:1", "another.example:1", false},
        {"a name makes room for a name", "host7.example:1", "another.example:1", true},
        {"another network is free", "", "10.3.0.1:1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPeerBook full;
        fill(full);
        if (*c.failed) note_peer_dial(full, c.failed, false);
        add_peer_addr(config_, full, "new", c.added);
        EXPECT_EQ(full.peers.contains(c.added), c.taken);
        if (*c.failed) {
            EXPECT_EQ(full.peers.contains(c.failed), !c.taken);
        }
    }

    // A book filled before the bounds keeps its first of each in byte order.
    std::string text = R"({"peers": [)";
    for (int port = 10; port < 60; ++port) text += "\"10.4.0.1:" + std::to_string(port) + "\", ";
    write_book(text + R"("10.1.0.1:9999"]})");
    const PeerAddrSet loaded = load_peer_book(config_).value();
    EXPECT_EQ(loaded.size(), 33u);
    EXPECT_TRUE(loaded.contains("10.4.0.1:41"));
    EXPECT_FALSE(loaded.contains("10.4.0.1:42"));
    EXPECT_TRUE(loaded.contains("10.1.0.1:9999"));
}

// Addresses spread over eight /16s, as one network would name them to
// slip past the host and group bounds.
std::vector<std::string> spread_addrs(int count, int first = 0) {
    std::vector<std::string> addrs;
    for (int i = first; i < first + count; ++i)
        addrs.push_back("10." + std::to_string(100 + i % 8) + "." + std::to_string(i / 8 / 250) + "." +
                        std::to_string(i / 8 % 250 + 1) + ":17444");
    return addrs;
}

std::vector<std::string> honest_addrs() {
    std::vector<std::string> addrs;
    for (int i = 1; i <= 20; ++i) addrs.push_back("10.50.0." + std::to_string(i) + ":17444");
    return addrs;
}

// One session from one IP used to fill the whole book with addresses it
// spread over a few /16s, so an honest peer's addresses found no room. Now
// each network that tells addresses holds at most its share; past any
// bound a new address takes only the place of a failed one within every
// bound it is past.
TEST_F(PeerBook, NoOneTellerFillsTheBook) {
    const std::string attacker = "127.200.0.0/16", honest = "127.1.0.0/16";
    const auto fill = [&](SharedPeerBook& book) {
        // The attacker's first address shares a host that others fill.
        add_peer_addr(config_, book, attacker, "10.9.0.1:1");
        for (int port = 2; port <= 32; ++port)
            add_peer_addr(config_, book, "teller " + std::to_string(port), "10.9.0.1:" + std::to_string(port));
        add_peer_addrs(config_, book, attacker, spread_addrs(800));
    };
    SharedPeerBook book;
    fill(book);
    const auto told_by = [](const SharedPeerBook& b, const std::string& teller) {
        return std::ranges::count_if(b.peers, [&](const std::string& a) {
            const auto it = b.told_by.find(a);
            return it != b.told_by.end() && it->second == teller;
        });
    };
    EXPECT_EQ(told_by(book, attacker), static_cast<std::ptrdiff_t>(kMaxLearnedPerTeller));
    add_peer_addrs(config_, book, honest, honest_addrs());
    EXPECT_EQ(told_by(book, honest), 20);

    struct Case {
        const char* name;
        const char* failed;  // dialled and failed first; "" none
        std::string teller;
        const char* added;
        bool taken;
    };
    const std::string first_spread = spread_addrs(1).front();
    const std::vector<Case> cases{
        {"the teller at its bound", "", attacker, "10.60.0.1:1", false},
        {"the teller at its bound, another's address failed", "10.9.0.1:5", attacker, "10.60.0.1:1", false},
        {"the teller at its bound, one of its own failed", first_spread.c_str(), attacker, "10.60.0.1:1", true},
        {"past teller and host, its own failed on another host", first_spread.c_str(), attacker, "10.9.0.1:99",
         false},
        {"past teller and host, its own failed on that host", "10.9.0.1:1", attacker, "10.9.0.1:99", true},
        {"another teller is free", "", "127.7.0.0/16", "10.60.0.1:1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPeerBook full;
        fill(full);
        if (*c.failed) note_peer_dial(full, c.failed, false);
        add_peer_addr(config_, full, c.teller, c.added);
        EXPECT_EQ(full.peers.contains(c.added), c.taken);
        if (*c.failed) {
            EXPECT_EQ(full.peers.contains(c.failed), !c.taken);
        }
        EXPECT_LE(told_by(full, attacker), static_cast<std::ptrdiff_t>(kMaxLearnedPerTeller));
    }
}

// The flush merged the whole file back into the book, so every address the
// node had dropped for a new one came back from its own last write, and the
// teller's bound with it. Now only what another process added is taken
// back; what the file held when read counts under no teller.
TEST_F(PeerBook, AFlushNeverBringsBackWhatTheNodeDropped) {
    const std::string attacker = "127.200.0.0/16";
    SharedPeerBook book;
    add_peer_addrs(config_, book, attacker, spread_addrs(64));
    ASSERT_TRUE(flush_peer_book(config_, book));
    const std::string dropped = spread_addrs(1).front();
    note_peer_dial(book, dropped, false);
    add_peer_addrs(config_, book, attacker, spread_addrs(64, 64));
    EXPECT_FALSE(book.peers.contains(dropped));
    ASSERT_TRUE(update_peer_book(config_, [](PeerAddrSet& peers) { peers.insert("10.9.9.9:2"); }));

    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_FALSE(book.peers.contains(dropped));
    EXPECT_TRUE(book.peers.contains("10.9.9.9:2"));
    const PeerAddrSet stored = load_peer_book(config_).value();
    EXPECT_EQ(stored, book.peers);
    EXPECT_EQ(stored.size(), 65u);

    // A node started on that file still counts the attacker's 64 under its
    // network, which may tell it no more.
    const auto restarted = restarted_book(config_);
    add_peer_addrs(config_, *restarted, attacker, spread_addrs(100, 200));
    EXPECT_EQ(restarted->peers, stored);
}

// `count` addresses of hosts of their own in 14.<net>.0.0/16, as the
// network 127.<100 + net>.0.0/16 names them.
std::vector<std::string> crowd_addrs(int net, int count, int first = 0) {
    std::vector<std::string> addrs;
    for (int i = first; i < first + count; ++i)
        addrs.push_back("14." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
                        std::to_string(i % 250 + 1) + ":9000");
    return addrs;
}
std::string crowd_teller(int net) { return "127." + std::to_string(100 + net) + ".0.0/16"; }

// How many of the book's addresses each teller told (none: read from the file).
std::map<std::optional<std::string>, std::size_t> holdings(const SharedPeerBook& book) {
    std::map<std::optional<std::string>, std::size_t> held;
    for (const std::string& addr : book.peers) {
        const auto it = book.told_by.find(addr);
        ++held[it == book.told_by.end() ? std::nullopt : std::optional(it->second)];
    }
    return held;
}

// Sixteen networks naming hosts that answer (so no dial of theirs failed)
// filled the book, and the book took new addresses only in place of failed
// dials: an honest peer's got none in, before a restart or after it. Now a
// network holding fewer than the largest holder takes one of its places; the
// file's addresses are one holder, the crowd's after a restart.
TEST_F(PeerBook, AFullBookTakesANetworkThatHoldsLessThanTheLargest) {
    SharedPeerBook book;
    for (int net = 0; net < 16; ++net) add_peer_addrs(config_, book, crowd_teller(net), crowd_addrs(net, 100));
    ASSERT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);
    for (const auto& [teller, held] : holdings(book)) EXPECT_TRUE(held == 62 || held == 63) << *teller << " " << held;

    std::vector<std::string> honest;
    for (int i = 1; i <= 20; ++i) honest.push_back("127.230.0." + std::to_string(i) + ":9000");
    add_peer_addrs(config_, book, "127.1.0.0/16", honest);
    for (const std::string& addr : honest) EXPECT_TRUE(book.peers.contains(addr)) << addr;
    EXPECT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);
    for (const auto& [teller, held] : holdings(book)) {
        if (teller == "127.1.0.0/16") continue;
        EXPECT_TRUE(held == 61 || held == 62) << *teller << " " << held;
    }

    // Restarted on that file, each network holds what it held and a new
    // one still takes the largest holders' places; what another process
    // adds to a full file takes no place.
    ASSERT_TRUE(flush_peer_book(config_, book));
    const auto restarted = restarted_book(config_);
    ASSERT_EQ(restarted->peers, book.peers);
    EXPECT_EQ(holdings(*restarted), holdings(book));
    std::vector<std::string> second;
    for (int i = 1; i <= 20; ++i) second.push_back("127.231.0." + std::to_string(i) + ":9000");
    add_peer_addrs(config_, *restarted, "127.2.0.0/16", second);
    for (const std::string& addr : second) EXPECT_TRUE(restarted->peers.contains(addr)) << addr;
    for (const std::string& addr : honest) EXPECT_TRUE(restarted->peers.contains(addr)) << addr;
    EXPECT_EQ(restarted->peers.size(), kMaxLearnedPeerAddrs);
    ASSERT_TRUE(update_peer_book(config_, [](PeerAddrSet& peers) { peers.insert("10.9.9.9:2"); }));
    ASSERT_TRUE(flush_peer_book(config_, *restarted));
    EXPECT_FALSE(restarted->peers.contains("10.9.9.9:2"));
    for (const std::string& addr : second) EXPECT_TRUE(restarted->peers.contains(addr)) << addr;
}

// Which of the largest holder's addresses goes: one that failed to dial,
// then one never dialled, then any; and only one within the host and group
// bounds the new address is past. The file's 1,000 addresses hold the book:
// 32 of host 10.9.0.1 and the rest spread.
TEST_F(PeerBook, TheLargestHolderGivesUpFailedDialsFirstThenUndialledThenAny) {
    PeerAddrSet file;
    for (int port = 1; port <= 32; ++port) file.insert("10.9.0.1:" + std::to_string(port));
    for (const std::string& addr : crowd_addrs(0, 200)) file.insert(addr);
    for (int net = 1; net <= 4; ++net)
        for (const std::string& addr : crowd_addrs(net, 192)) file.insert(addr);
    ASSERT_EQ(file.size(), kMaxLearnedPeerAddrs);
    const std::string first = *file.begin();  // "10.9.0.1:1"
    const std::string other_host = crowd_addrs(2, 1).front();

    struct Case {
        const char* name;
        std::vector<std::string> greeted, failed;  // dials noted first
        const char* added;
        std::string gone;
    };
    std::vector<std::string> every_host_port;
    for (int port = 1; port <= 32; ++port) every_host_port.push_back("10.9.0.1:" + std::to_string(port));
    const std::vector<Case> cases{
        {"none dialled: the first", {}, {}, "10.60.0.1:1", first},
        {"a failed dial first", {}, {other_host}, "10.60.0.1:1", other_host},
        {"a failed dial first, even behind good ones", {first}, {other_host}, "10.60.0.1:1", other_host},
        {"then one never dialled", {first}, {}, "10.60.0.1:1", "10.9.0.1:10"},
        {"past the host bound: one of that host", {}, {other_host}, "10.9.0.1:99", first},
        {"past the host bound, all of it good: still one of it", every_host_port, {}, "10.9.0.1:99", first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedPeerBook book;
        book.peers = file;
        for (const std::string& addr : c.greeted) note_peer_dial(book, addr, true);
        for (const std::string& addr : c.failed) note_peer_dial(book, addr, false);
        add_peer_addr(config_, book, "127.1.0.0/16", c.added);
        EXPECT_TRUE(book.peers.contains(c.added));
        EXPECT_FALSE(book.peers.contains(c.gone));
        EXPECT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);
        EXPECT_FALSE(book.failed_dials.contains(c.gone));
        EXPECT_FALSE(book.good_dials.contains(c.gone));
    }
    // A dial of an address the book does not hold is not noted.
    SharedPeerBook book;
    note_peer_dial(book, "10.1.1.1:1", false);
    note_peer_dial(book, "10.1.1.1:2", true);
    EXPECT_TRUE(book.failed_dials.empty());
    EXPECT_TRUE(book.good_dials.empty());
}

// Of holders of as many, the file's goes first, then the teller whose text
// sorts first; a teller holding as many as the largest takes no place.
TEST_F(PeerBook, TiesBetweenHoldersGoByAFixedRule) {
    SharedPeerBook book;
    for (const std::string& addr : crowd_addrs(0, 64)) book.peers.insert(addr);  // the file's
    for (int net = 1; net <= 14; ++net) add_peer_addrs(config_, book, crowd_teller(net), crowd_addrs(net, 64));
    add_peer_addrs(config_, book, crowd_teller(15), crowd_addrs(15, 40));
    ASSERT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);

    add_peer_addr(config_, book, "127.1.0.0/16", "10.60.0.1:1");
    auto held = holdings(book);
    EXPECT_EQ(held[std::nullopt], 63u);
    add_peer_addr(config_, book, "127.1.0.0/16", "10.60.0.2:1");
    held = holdings(book);
    EXPECT_EQ(held[std::nullopt], 63u);
    EXPECT_EQ(held[crowd_teller(1)], 63u);  // "127.101.0.0/16" sorts first
    EXPECT_EQ(held[crowd_teller(2)], 64u);

    // A teller of 64 is at its own bound; none takes a place unless a dial failed.
    add_peer_addr(config_, book, crowd_teller(2), "10.61.0.1:1");
    EXPECT_FALSE(book.peers.contains("10.61.0.1:1"));
}

// The limit that stays: every network holds about as many as any other, so
// with 28 attacking networks against 4 honest ones, telling as much as they
// like, before and after the honest ones, honest addresses keep about 4/32
// of the book.
TEST_F(PeerBook, HonestNetworksKeepTheirShareOfAFullBook) {
    SharedPeerBook book;
    const auto attack = [&](int round) {
        for (int net = 0; net < 28; ++net)
            add_peer_addrs(config_, book, crowd_teller(net), crowd_addrs(net, 100, 100 * round));
    };
    attack(0);
    for (int net = 40; net < 44; ++net) add_peer_addrs(config_, book, crowd_teller(net), crowd_addrs(net, 64));
    attack(1);
    attack(2);
    ASSERT_EQ(book.peers.size(), kMaxLearnedPeerAddrs);
    const auto held = holdings(book);
    std::size_t honest = 0;
    for (int net = 40; net < 44; ++net) {
        const auto it = held.find(crowd_teller(net));
        ASSERT_NE(it, held.end());
        EXPECT_GE(it->second, kMaxLearnedPeerAddrs / 32 - 1) << crowd_teller(net);
        honest += it->second;
    }
    EXPECT_GE(honest, 4 * kMaxLearnedPeerAddrs / 32 - 4);
}

// The restart of the node undid the defence: every address read back from
// peers.json counted under one holder with no teller, the largest, so a
// crowd of 16 networks coming back after a restart took the honest
// networks' places (55 of 1,000 left when its addresses sorted first, 0-8
// when they sorted last). The file now keeps who told what, through the
// node's flush and through a command's saves alike.
TEST_F(PeerBook, TheHonestShareOutlastsRestartsAndCommandRuns) {
    constexpr int kHonest = 50, kCrowd = 16;
    // Honest network n names 20 hosts in 12.n.0.0/16; crowd network k names
    // hosts of 11.k or 13.k (before or after the honest ones), 64 a round.
    const auto honest_teller = [](int n) { return "127." + std::to_string(1 + n) + ".0.0/16"; };
    const auto crowd_of = [](int k) { return "127." + std::to_string(200 + k) + ".0.0/16"; };
    const auto hosts = [](const std::string& net, int count, int first) {
        std::vector<std::string> addrs;
        for (int i = first; i < first + count; ++i)
            addrs.push_back(net + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":9000");
        return addrs;
    };
    enum class Writer { node, command };
    for (const Writer writer : {Writer::node, Writer::command}) {
        for (const char* crowd_net : {"11.", "13."}) {
            SCOPED_TRACE(std::string(writer == Writer::node ? "node, crowd " : "command, crowd ") + crowd_net);
            std::filesystem::remove(peer_book_path(config_));
            auto node = std::make_unique<SharedPeerBook>();
            const auto tell = [&](const std::string& teller, const std::vector<std::string>& addrs) {
                if (writer == Writer::node) add_peer_addrs(config_, *node, teller, addrs);
                else ASSERT_TRUE(add_told_peer_addrs(config_, teller, addrs));
            };
            // SIGTERM: the node's last flush, then a start on the file.
            const auto restart = [&] {
                if (writer == Writer::command) return;
                ASSERT_TRUE(flush_peer_book(config_, *node));
                node = restarted_book(config_);
            };
            const auto crowd_round = [&](int round) {
                for (int k = 0; k < kCrowd; ++k)
                    tell(crowd_of(k), hosts(crowd_net + std::to_string(k) + ".", 64, 64 * round));
            };
            const auto honest_left = [&] {
                const PeerAddrSet book = writer == Writer::node ? node->peers : load_peer_book(config_).value();
                EXPECT_EQ(book.size(), kMaxLearnedPeerAddrs);
                return std::ranges::count_if(book, [](const std::string& a) { return a.starts_with("12."); });
            };

            for (int n = 0; n < kHonest; ++n) tell(honest_teller(n), hosts("12." + std::to_string(n) + ".", 20, 0));
            crowd_round(0);
            EXPECT_GE(honest_left(), 750);
            for (int round = 1; round <= 2; ++round) {
                restart();
                crowd_round(round);
                EXPECT_GE(honest_left(), 680) << "after restart " << round;
            }
        }
    }
}

// A `sync` beside the node adds what a network told it; the node's flush
// takes those under that network, which then tells the node no more than
// its bound.
TEST_F(PeerBook, AFlushTakesAnotherProcesssAdditionsUnderTheirTeller) {
    const std::string teller = "127.200.0.0/16";
    SharedPeerBook book;
    add_peer_addrs(config_, book, teller, spread_addrs(10));
    ASSERT_TRUE(flush_peer_book(config_, book));
    ASSERT_TRUE(add_told_peer_addrs(config_, teller, spread_addrs(40, 10)));
    ASSERT_TRUE(add_told_peer_addrs(config_, "127.1.0.0/16", honest_addrs()));
    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_EQ(holdings(book), (std::map<std::optional<std::string>, std::size_t>{{"127.1.0.0/16", 20}, {teller, 50}}));
    add_peer_addrs(config_, book, teller, spread_addrs(40, 50));
    EXPECT_EQ(holdings(book)[teller], kMaxLearnedPerTeller);
    ASSERT_TRUE(flush_peer_book(config_, book));
    EXPECT_EQ(holdings(*restarted_book(config_)), holdings(book));
}

// What the file says told an address is taken as a session would give it,
// or not at all; a hand-edited file cannot take the book past its bounds.
TEST_F(PeerBook, TellersReadFromTheFileAreCheckedAndBounded) {
    std::string many;
    for (const std::string& addr : spread_addrs(100)) many += (many.empty() ? "\"" : ", \"") + addr + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::map<std::optional<std::string>, std::size_t> held;
    };
    const std::string two = R"("peers": ["1.2.3.4:1", "5.6.7.8:1"])";
    const std::vector<Case> cases{
        {"no tellers", "{" + two + "}", {{std::nullopt, 2}}},
        {"a teller", "{" + two + R"(, "told_by": [{"teller": "9.9.0.0/16", "peers": ["5.6.7.8:1"]}]})",
         {{std::nullopt, 1}, {"9.9.0.0/16", 1}}},
        {"not canonical", "{" + two + R"(, "told_by": [{"teller": "9.9.1.0/16", "peers": ["5.6.7.8:1"]}]})",
         {{std::nullopt, 2}}},
        {"not a group", "{" + two + R"(, "told_by": [{"teller": "evil", "peers": ["5.6.7.8:1"]}]})",
         {{std::nullopt, 2}}},
        {"too long", "{" + two + R"(, "told_by": [{"teller": ")" + std::string(300, '1') + R"(", "peers": ["5.6.7.8:1"]}]})",
         {{std::nullopt, 2}}},
        {"v6", "{" + two + R"(, "told_by": [{"teller": "2001:db8::/32", "peers": [" tcp://5.6.7.8:1 "]}]})",
         {{std::nullopt, 1}, {"2001:db8::/32", 1}}},
        {"an address not listed adds nothing",
         "{" + two + R"(, "told_by": [{"teller": "9.9.0.0/16", "peers": ["7.7.7.7:1"]}]})", {{std::nullopt, 2}}},
        {"the first teller named",
         "{" + two + R"(, "told_by": [{"teller": "9.9.0.0/16", "peers": ["5.6.7.8:1"]},)" +
             R"( {"teller": "8.8.0.0/16", "peers": ["5.6.7.8:1", "1.2.3.4:1"]}]})",
         {{"8.8.0.0/16", 1}, {"9.9.0.0/16", 1}}},
        {"one teller's bound", R"({"peers": [)" + many + R"(], "told_by": [{"teller": "9.9.0.0/16", "peers": [)" +
                                   many + "]}]}",
         {{"9.9.0.0/16", kMaxLearnedPerTeller}}},
        {"a told_by that is no list: no book", "{" + two + R"(, "told_by": {"9.9.0.0/16": ["5.6.7.8:1"]}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_book(c.text);
        const auto book = restarted_book(config_);
        EXPECT_EQ(holdings(*book), c.held);
    }
}

// `sync` saves after every Addr and reads the file afresh each time: the
// file's tellers count, so Addrs one after another from one network add no
// more than one share.
TEST_F(PeerBook, ACommandCountsTellersOverItsWholeRun) {
    const std::string attacker = "127.200.0.0/16";
    for (int batch = 0; batch < 10; ++batch)
        ASSERT_TRUE(add_told_peer_addrs(config_, attacker, spread_addrs(20, 20 * batch)));
    EXPECT_EQ(load_peer_book(config_).value().size(), kMaxLearnedPerTeller);
    ASSERT_TRUE(add_told_peer_addrs(config_, "127.1.0.0/16", honest_addrs()));
    EXPECT_EQ(load_peer_book(config_).value().size(), kMaxLearnedPerTeller + 20);
}

// The book used to be rewritten in place, so a reader could parse a torn
// file as empty (and its next save wipe the book).
TEST_F(PeerBook, ReadersNeverSeeATornFile) {
    PeerAddrSet small{"1.1.1.1:1"};
    PeerAddrSet large;
    for (int i = 0; i < 400; ++i) large.insert("9." + std::to_string(i / 100) + ".0." + std::to_string(i % 100) + ":17444");
    ASSERT_TRUE(store_book(config_, large));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = true;
        for (int i = 0; i < 1000 && ok; ++i) ok = store_book(config_, i % 2 ? small : large).has_value();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    int reads = 0;
    for (;;) {
        const auto loaded = load_peer_book(config_);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(*loaded == small || *loaded == large) << "a read saw " << loaded->size() << " addresses";
        ++reads;
        if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace vove
