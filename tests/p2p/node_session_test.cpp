// Peer sessions, the dispatcher and the node's chain writes in process: a
// session runs on one end of a loopback pair, a fake peer scripts the other.

#include "p2p/node_session_fixture.h"
#include "support/fixture_writers.h"
#include "wallet/outbox.h"

namespace vove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vove::testing;

// A holder of the chain mutex reads the chain; only update_node_chain
// changes it, so no guard, plain or ChainChangeLock, reaches it mutable.
template <class State>
concept ChainMutableOutside = requires(State& s) { s.chain_; } ||
                              requires(State& s, const ChainChangeLock& held) { s.chain_to_change(held); } ||
                              !std::is_const_v<std::remove_reference_t<decltype(std::declval<State&>().chain())>>;
static_assert(!ChainMutableOutside<NodeState>);

TEST_F(NodeSession, OutboundGreetsThenAsksForTheChainAndPeerCloseEndsQuietly) {
    auto state = open_node();
    Running& s = start(state, SessionDirection::outbound);
    std::vector<std::string> tags;
    for (int i = 0; i < 6; ++i) tags.push_back(tag_of(s.peer.read_line(5s)));
    EXPECT_EQ(tags, (std::vector<std::string>{"version", "get_addr", "get_peer_list", "get_mempool", "get_headers",
                                              "get_chain"}));
    {
        auto guard = state->active_mutex.lock();
        EXPECT_TRUE(state->active.contains(s.addr));
    }
    s.peer.close();
    finish(s);
    EXPECT_TRUE(s.result);
    auto guard = state->active_mutex.lock();
    EXPECT_TRUE(state->active.empty());
}

TEST_F(NodeSession, SecondSessionOfOneAddressEndsAtOnceWithoutSending) {
    auto state = open_node();
    Running& first = start(state, SessionDirection::inbound, "10.1.1.1:5");
    skip_greeting(first.peer);
    Running& second = start(state, SessionDirection::inbound, "tcp://10.1.1.1:5");
    EXPECT_TRUE(second.peer.wait_closed(5s));
    EXPECT_EQ(second.peer.pending(), "");
    finish(second);
    EXPECT_TRUE(second.result);
    // The first goes on, and its address stays active.
    ASSERT_TRUE(first.peer.write_line(line_of(msg::Ping{7})));
    EXPECT_EQ(first.peer.read_line(5s), line_of(msg::Pong{7}));
    auto guard = state->active_mutex.lock();
    EXPECT_TRUE(state->active.contains("10.1.1.1:5"));
}

TEST_F(NodeSession, FailedMessagesAreRejectedAndScoredReadErrorsAreNot) {
    struct Case {
        const char* name;
        std::uint32_t max_errors;
        std::vector<std::string> lines;
        int rejects;
        const char* ended;  // "" quiet
    };
    const std::string wrong_protocol = R"({"type":"version","protocol":1,"network":"regtest","magic":"","user_agent":"","height":0,"tip_hash":"","work":"","genesis_hash":"","listen_addr":"","node_id":"","role":"","miner_address":""})";
    const std::string too_many = line_of(msg::Chain{1, std::vector<Block>(501)});
    const std::vector<Case> cases{
        {"three failures at the limit of three", 3, {wrong_protocol, wrong_protocol, wrong_protocol}, 3,
         "peer exceeded invalid-message score"},
        {"a limit of zero ends at the first failure", 0, {too_many}, 1, "peer exceeded invalid-message score"},
        {"an over-long line ends unscored", 3, {std::string(2000, 'x')}, 0, "message too large"},
        {"a line that is not JSON ends quietly", 3, {"hello"}, 0, "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.p2p.max_peer_errors = c.max_errors;
        config_.p2p.max_message_bytes = 1000000;
        if (c.lines[0].size() == 2000) config_.p2p.max_message_bytes = 1000;
        auto state = open_node();
        Running& s = start(state);
        skip_greeting(s.peer);
        for (const auto& line : c.lines) ASSERT_TRUE(s.peer.write_line(line));
        int rejects = 0;
        const std::uint64_t end = platform::monotonic_ms() + 20000;
        while (platform::monotonic_ms() < end) {
            auto line = s.peer.read_line(5s);
            if (!line) break;
            if (tag_of(line) == "reject") ++rejects;
        }
        EXPECT_TRUE(s.peer.closed());
        finish(s);
        EXPECT_EQ(rejects, c.rejects);
        ASSERT_FALSE(s.result);
        EXPECT_NE(s.result.error().message().find(c.ended), std::string::npos) << s.result.error().message();
        EXPECT_EQ(is_benign_disconnect(s.result.error()), std::string(c.name).find("quietly") != std::string::npos);
    }
}

TEST_F(NodeSession, BenignDisconnectsAreTheOrdinaryWaysAConnectionDies) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"peer closed", true},
        {"Connection reset by peer (os error 104)", true},
        {"Broken pipe (os error 32)", true},
        {"Software caused connection abort (os error 103)", true},
        {"An established connection was aborted (os error 10053)", true},
        {"expected value at line 1 column 1", true},
        {"message too large", false},
        {"peer exceeded invalid-message score", false},
    };
    for (const auto& [text, benign] : cases) EXPECT_EQ(is_benign_disconnect(Error(text)), benign) << text;
    // Only the error's own message counts, not its causes.
    EXPECT_FALSE(is_benign_disconnect(Error("send failed", {"peer closed"})));
}

TEST_F(NodeSession, RejectReasonsAreEscapedAndCutOnACharacterBoundary) {
    EXPECT_EQ(printable_reject_reason("network mismatch"), "network mismatch");
    EXPECT_EQ(printable_reject_reason("\x1b[2J\"q\"\n"), "\\u001b[2J\\\"q\\\"\\n");
    EXPECT_EQ(printable_reject_reason(std::string(10000, 'a')), std::string(256, 'a'));
    // A two-byte character across byte 256 is left out whole.
    EXPECT_EQ(printable_reject_reason(std::string(255, 'a') + "\xc3\xa9zz"), std::string(255, 'a'));
    EXPECT_EQ(printable_reject_reason(std::string(254, 'a') + "\xc3\xa9zz"), std::string(254, 'a') + "\xc3\xa9");
}

// One network's sessions used to fill the whole book with the addresses they
// named, whatever their spread: now what one network tells holds its share.
TEST_F(NodeSession, AddrFloodOfOneNetworkLeavesItsShareInTheBook) {
    auto state = open_node();
    // One Addr a second per session: ten sessions of one network flood at once.
    for (int line = 0; line < 10; ++line) {
        Running& s = start(state);
        skip_greeting(s.peer);
        msg::Addr addr;
        for (int i = 0; i < 200; ++i)  // only the first 128 of each count
            addr.addrs.push_back("10." + std::to_string(line) + "." + std::to_string(i / 250) + "." +
                                 std::to_string(i % 250 + 1) + ":4000");
        ASSERT_TRUE(s.peer.write_line(line_of(addr)));
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{1})));
        EXPECT_EQ(s.peer.read_line(10s), line_of(msg::Pong{1}));
    }
    const std::lock_guard lock(state->book.mutex);
    EXPECT_EQ(state->book.peers.size(), kMaxLearnedPerTeller);
    EXPECT_TRUE(state->book.peers.contains("10.0.0.64:4000"));
    EXPECT_FALSE(state->book.peers.contains("10.0.0.65:4000"));
}

// Every GetPeerList used to re-read and re-encode the registry file and
// every PeerList or Addr to rewrite a file: a session streaming them wore
// out the disk and the CPU. Each kind now counts once a second per session
// (the others get no answer, or are dropped), and the files wait for the
// node's writer.
TEST_F(NodeSession, PeerListTrafficCountsOnceASecondPerSession) {
    SteppedClock clock;
    auto state = open_node({.clock = clock.clock()});
    Running& s = start(state);
    skip_greeting(s.peer);
    const Config peer_config = config_;
    auto version = build_version(peer_config, TipSummary{0, std::string(64, '0'), "0"}).value();
    version.node_id = "streamer";
    ASSERT_TRUE(s.peer.write_line(line_of(version)));
    std::string burst;
    for (int i = 0; i < 3; ++i) {
        burst += line_of(msg::GetPeerList{}) + "\n" + line_of(msg::GetAddr{}) + "\n";
        burst += line_of(msg::PeerList{{P2PObservedPeer{"told" + std::to_string(i), "8.8.8.8:1", "", 1, "", "", "node",
                                                         "", registry_now()}}}) + "\n";
        burst += line_of(msg::Addr{{"10.7.0." + std::to_string(i + 1) + ":1"}}) + "\n";
    }
    ASSERT_TRUE(s.peer.write_raw(burst + line_of(msg::Ping{3}) + "\n"));
    std::vector<std::string> tags;
    for (auto line = s.peer.read_line(10s); line && *line != line_of(msg::Pong{3}); line = s.peer.read_line(10s))
        tags.push_back(tag_of(line));
    EXPECT_EQ(std::ranges::count(tags, "peer_list"), 1);
    EXPECT_EQ(std::ranges::count(tags, "addr"), 1);

    // The first of each was taken in, grouped by the session's network.
    std::vector<std::string> ids;
    for (const P2PObservedPeer& record : state->registry.records()) {
        ids.push_back(record.node_id);
        EXPECT_EQ(record.source_group, "127.0.0.0/16") << record.node_id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"streamer", "told0"}));
    {
        const std::lock_guard lock(state->book.mutex);
        EXPECT_TRUE(state->book.peers.contains("10.7.0.1:1"));
        EXPECT_FALSE(state->book.peers.contains("10.7.0.2:1"));
    }
    EXPECT_FALSE(fs::exists(dir_ / "peer-registry.json"));

    // The pace runs on the node's clock: not answered until it moved a
    // second, then answered again.
    auto peer_lists_answered = [&](std::uint64_t nonce) {
        EXPECT_TRUE(s.peer.write_raw(line_of(msg::GetPeerList{}) + "\n" + line_of(msg::Ping{nonce}) + "\n"));
        std::vector<std::string> seen;
        for (auto line = s.peer.read_line(10s); line && *line != line_of(msg::Pong{nonce}); line = s.peer.read_line(10s))
            seen.push_back(tag_of(line));
        return std::ranges::count(seen, "peer_list");
    };
    clock.advance(999ms);
    EXPECT_EQ(peer_lists_answered(4), 0);
    clock.advance(1ms);
    EXPECT_EQ(peer_lists_answered(5), 1);
}

TEST_F(NodeSession, RequestsAreAnsweredFromTheHeldChain) {
    save_chain(3);
    config_.p2p.max_blocks_per_message = 2;
    auto state = open_node();
    Running& s = start(state);
    skip_greeting(s.peer);
    ASSERT_TRUE(s.peer.write_line(line_of(msg::GetHeaders{1})));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::GetChain{2})));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::GetChain{9})));
    const auto headers = decode_wire_message(s.peer.read_line(5s).value()).value();
    const auto& h = std::get<msg::Headers>(headers).headers;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].height, 1u);
    const auto chain = std::get<msg::Chain>(decode_wire_message(s.peer.read_line(5s).value()).value());
    EXPECT_EQ(chain.start_height, 2u);
    EXPECT_EQ(chain.blocks.size(), 2u);
    EXPECT_EQ(s.peer.read_line(5s), line_of(msg::Chain{9, {}}));
}

TEST_F(NodeSession, ABlockOnTheTipIsConnectedSavedAndOthersAskForTheChain) {
    auto chain = save_chain(2);
    auto state = open_node();
    Running& s = start(state);
    skip_greeting(s.peer);
    const Block next = chain.make_block({}).value();
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{next})));
    Block stray = next;
    stray.header.prev_block_hash.fill(9);
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{stray})));
    // The stray block asks from eight below the local height (0 here).
    EXPECT_EQ(s.peer.read_line(5s), line_of(msg::GetHeaders{0}));
    EXPECT_EQ(s.peer.read_line(5s), line_of(msg::GetChain{0}));
    auto stored = testing::open_state(config_).value();
    EXPECT_EQ(stored.blocks.size(), 4u);
    auto guard = state->chain_mutex.lock();
    EXPECT_EQ(state->tip.height, 3u);
    EXPECT_EQ(state->tip.tip_hash, hash_to_hex(hash_block_header(next.header)));
}

// Another process (a `mine`) appends a block between the node's read and its
// next save: the node's save merges it instead of writing its older chain.
TEST_F(NodeSession, NodeSavesKeepBlocksAnotherProcessWrote) {
    auto chain = save_chain(2);
    auto state = open_node();

    StoredChain foreign = open_stored_chain(config_, feature_hooks()).value();
    const Block mined = chain.make_block({}).value();
    ASSERT_TRUE(chain.push(mined));
    ASSERT_TRUE(update_chain(config_, foreign, [&](LoadedChain& c) -> Status {
        VOVE_TRY(connect_block(c, mined, config_));
        return {};
    }));

    // The node admits a payment from block 1's coinbase and saves.
    const Address payee{config_.network.address_prefix, Hash20{}};
    const Transaction tx =
        chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0), payee, {100000}, 1000).value();
    Running& s = start(state);
    skip_greeting(s.peer);
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Tx{tx})));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{3})));
    // The merged block moves the node's tip, which it may announce to this
    // session (not the block's source) before the reply.
    auto reply = s.peer.read_line(5s);
    if (tag_of(reply) == "inv") reply = s.peer.read_line(5s);
    ASSERT_EQ(reply, line_of(msg::Pong{3}));

    const auto stored = testing::open_state(config_).value();
    EXPECT_EQ(stored.blocks.size(), 4u);
    EXPECT_EQ(stored.blocks.back(), mined);
    ASSERT_EQ(stored.mempool.size(), 1u);
    EXPECT_EQ(stored.mempool[0], tx);
    auto guard = state->chain_mutex.lock();
    EXPECT_EQ(state->tip.height, 3u);
}

// A peer that never reads fills its socket with replies; the writes that
// then block must hold no lock another session needs.
TEST_F(NodeSession, APeerThatNeverReadsStallsNoOtherSession) {
    save_chain(60);
    auto state = open_node();
    Running& stuck = start(state);
    for (int i = 0; i < 400; ++i)
        if (!stuck.peer.write_line(line_of(msg::GetChain{0}))) break;
    // Let the stuck session block in a write: its replies outgrow both
    // socket buffers long before 400 requests.
    platform::sleep_ms(300);
    Running& other = start(state);
    skip_greeting(other.peer);
    const std::uint64_t begin = platform::monotonic_ms();
    ASSERT_TRUE(other.peer.write_line(line_of(msg::GetHeaders{59})));
    ASSERT_TRUE(other.peer.write_line(line_of(msg::Ping{5})));
    EXPECT_EQ(tag_of(other.peer.read_line(5s)), "headers");
    EXPECT_EQ(other.peer.read_line(5s), line_of(msg::Pong{5}));
    // A write blocked under the chain lock would hold this for 3 s.
    EXPECT_LT(platform::monotonic_ms() - begin, 1000u);
    stuck.peer.close();
    other.peer.close();
}

// A `chain` line is cut into its blocks' texts and only the texts the node
// has not seen at their heights are decoded. Two nodes on the same chain get
// the same pages, one in the encoders' form (cut) and one with a space that
// leaves it to the whole decode: they must answer alike and end alike.
TEST_F(NodeSession, ChainPagesCutIntoBlockTextsMeetTheWholeDecode) {
    config_.p2p.max_blocks_per_message = 4;
    SyntheticChain base = save_chain(6);  // heights 0..6
    SyntheticChain longer = base;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(longer.add_block());  // 0..10
    SyntheticChain fork = testing::fork_of(config_, base, 3, 3);  // shares 0..3, then its own
    const auto& L = longer.state().blocks;
    const auto& F = fork.state().blocks;
    auto page = [](std::uint32_t start, const std::vector<Block>& from, std::size_t begin, std::size_t end) {
        return msg::Chain{start, std::vector<Block>(from.begin() + static_cast<std::ptrdiff_t>(begin),
                                                    from.begin() + static_cast<std::ptrdiff_t>(end))};
    };
    msg::Chain tampered = page(4, L, 4, 8);  // the texts of held heights, one block not the held one
    tampered.blocks[1].header.merkle_root[0] ^= 1;
    msg::Chain bad = page(8, L, 8, 11);
    bad.blocks.push_back(longer.make_block({}).value());
    bad.blocks.back().header.merkle_root[0] ^= 1;
    const std::vector<msg::Chain> pages{
        page(0, L, 0, 4),   // held (the texts are learnt)
        page(0, L, 0, 4),   // held, known by text
        page(1, L, 1, 5),   // held, shifted by one
        page(5, L, 5, 9),   // two held, two new: a tip extension
        page(5, L, 5, 9),   // all held now
        page(9, L, 9, 11),  // the last page
        page(2, F, 2, 6),   // a shorter fork
        tampered,           // a held height sent another (invalid) block
        bad,                // held blocks, then an invalid one
        page(20, L, 1, 2),  // a gap
        page(0, L, 0, 5),   // too many blocks
    };

    Config whole_config = config_;
    const fs::path whole_dir = testing::fresh_dir("node-session-whole-decode");
    whole_config.node.data_dir = whole_dir.string();
    ASSERT_TRUE(save_chain_state(whole_config, base.state()));
    auto cut = open_node();
    auto whole = std::make_shared<NodeState>(open_stored_chain(whole_config, feature_hooks()).value(), PeerAddrSet{});
    Running& a = start(cut);
    Running& b = start_with(whole_config, whole);
    std::vector<std::string> replies[2];
    Running* sessions[2] = {&a, &b};
    for (int n = 0; n < 2; ++n) {
        Running& s = *sessions[n];
        skip_greeting(s.peer);
        for (const msg::Chain& p : pages) {
            std::string line = line_of(p);
            if (n == 1) line.insert(1, " ");
            ASSERT_TRUE(s.peer.write_line(line));
        }
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{1})));
        for (;;) {
            auto reply = s.peer.read_line(5s);
            ASSERT_TRUE(reply);
            if (*reply == line_of(msg::Pong{1})) break;
            replies[n].push_back(*reply);
        }
    }
    EXPECT_EQ(replies[0], replies[1]);
    // Six continuations, two resync pairs with their continuations, the
    // gap's request and a Reject.
    EXPECT_EQ(replies[0].size(), 14u);
    {
        auto guard_cut = cut->chain_mutex.lock();
        auto guard_whole = whole->chain_mutex.lock();
        EXPECT_EQ(cut->chain().loaded.state.blocks, L);
        EXPECT_EQ(whole->chain().loaded.state.blocks, L);
        EXPECT_EQ(cut->chain().loaded.state.utxos, whole->chain().loaded.state.utxos);
        // Only the cut pages taught the node texts.
        const auto learnt = scan_chain_page(line_of(page(0, L, 0, 4))).value();
        EXPECT_EQ(cut->held_texts.held_prefix(learnt, cut->chain().loaded.state.blocks), 4u);
        EXPECT_EQ(whole->held_texts.held_prefix(learnt, whole->chain().loaded.state.blocks), 0u);
    }
    EXPECT_EQ(testing::read_file(fs::path(config_.node.data_dir) / "chain.json").value(),
              testing::read_file(whole_dir / "chain.json").value());
    fs::remove_all(whole_dir);
}

// While a peer streams full pages below the tip it announced, chain.json is
// not rewritten per page: the page that reaches the peer's tip saves, and a
// deferred save is made by the main loop once the pages stop.
TEST_F(NodeSession, ACatchUpSavesWhenItEndsNotPerPage) {
    config_.p2p.max_blocks_per_message = 2;
    SyntheticChain chain = save_chain(2);
    SyntheticChain peer = chain;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(peer.add_block());  // 0..8
    const auto& P = peer.state().blocks;
    auto stored_height = [&] { return testing::open_state(config_).value().blocks.size() - 1; };
    // Saves are never due by time; only the quiet after the pages makes one.
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max() / 2;
    SteppedClock clock;
    auto state = open_node(
        {.catch_up_save_every_ms = kNever, .catch_up_quiet_ms = 500, .max_save_lag_ms = kNever, .clock = clock.clock()});
    Running& s = start(state);
    skip_greeting(s.peer);
    msg::Version version = testing::peer_version(config_, P);
    ASSERT_TRUE(s.peer.write_line(line_of(version)));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{1})));
    ASSERT_TRUE(read_until(s.peer, line_of(msg::Pong{1})));

    auto send_page = [&](std::uint32_t start) {
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Chain{start, {P[start], P[start + 1]}})));
        EXPECT_EQ(s.peer.read_line(5s), line_of(msg::GetChain{start + 2}));
    };
    send_page(3);
    send_page(5);
    EXPECT_EQ(stored_height(), 2u);  // two pages deferred
    {
        auto guard = state->chain_mutex.lock();
        EXPECT_EQ(state->tip.height, 6u);
    }
    clock.advance(499ms);
    NodeMainLoop(config_, state).sync_with_disk();
    EXPECT_EQ(stored_height(), 2u);  // not quiet long enough
    clock.advance(1ms);
    NodeMainLoop(config_, state).sync_with_disk();
    EXPECT_EQ(stored_height(), 6u);  // the main loop saved once the pages stopped

    send_page(7);
    EXPECT_EQ(stored_height(), 8u);  // the peer's tip: saved at once
}

// While a catch-up puts saves off, chain.json stays within the lag bound of
// the chain without any main loop, and no relay tells a peer of blocks that
// chain.json does not hold yet.
TEST_F(NodeSession, ADeferredSaveIsMadeWithinTheLagAndBeforeAnyRelay) {
    config_.p2p.max_blocks_per_message = 2;
    SyntheticChain chain = save_chain(2);
    SyntheticChain peer = chain;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(peer.add_block());  // 0..8
    const auto& P = peer.state().blocks;
    auto stored_height = [&] { return testing::open_state(config_).value().blocks.size() - 1; };
    // A relay target noting, for each tip it hears of, what chain.json held then.
    std::mutex heard_mutex;
    std::vector<std::pair<std::uint32_t, std::size_t>> heard;
    testing::FakePeer target({.version = testing::peer_version(config_, chain.state().blocks),
                              .mode = testing::FakePeer::Mode::script,
                              .script = [&](FakeConnection& c, testing::FakePeer& p) {
                                  while (auto line = p.read_line(c, 3s)) {
                                      auto message = decode_wire_message(*line);
                                      if (!message || !std::holds_alternative<msg::Inv>(*message)) continue;
                                      const std::lock_guard lock(heard_mutex);
                                      heard.emplace_back(std::get<msg::Inv>(*message).height, stored_height());
                                  }
                              }});
    config_.p2p.bootnodes = {target.address()};
    // Only the lag bound makes a save due.
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max() / 2;
    SteppedClock clock;
    auto state = open_node({.catch_up_save_every_ms = kNever, .catch_up_quiet_ms = kNever, .clock = clock.clock()});
    std::atomic<bool> stop{false};
    testing::StoppedThread saver([&] { stop = true; }, [&] { deferred_save_loop(config_, state, &stop); });

    Running& s = start(state);
    skip_greeting(s.peer);
    ASSERT_TRUE(s.peer.write_line(line_of(testing::peer_version(config_, P))));
    ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{1})));
    ASSERT_TRUE(read_until(s.peer, line_of(msg::Pong{1})));
    auto send_page = [&](std::uint32_t start) {
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Chain{start, {P[start], P[start + 1]}})));
        EXPECT_EQ(s.peer.read_line(5s), line_of(msg::GetChain{start + 2}));
    };
    send_page(3);
    // The peer goes quiet and no main loop runs: the saver writes once the
    // first held change is the lag old.
    clock.advance(std::chrono::milliseconds(kMaxSaveLagMs));
    const std::uint64_t end = platform::monotonic_ms() + 5000;
    while (stored_height() < 4 && platform::monotonic_ms() < end) platform::sleep_ms(20);
    EXPECT_EQ(stored_height(), 4u);
    send_page(5);
    send_page(7);  // the peer's tip: saved and relayed
    ASSERT_TRUE(target.wait_for([](const auto& lines) { return lines.size() >= 4; }));
    saver.stop_and_join();
    const std::lock_guard lock(heard_mutex);
    ASSERT_FALSE(heard.empty());
    for (const auto& [relayed, stored] : heard) EXPECT_GE(stored, relayed);
    EXPECT_EQ(heard.back().first, 8u);
}

// News reaches every live session at once, but for the peer it came from
// and a peer that announced the new tip itself.
TEST_F(NodeSession, LiveSessionsHearOfTransactionsAndTipsAtOnceButTheirSourcesDoNot) {
    SyntheticChain chain = save_chain(2);
    timing_.refresh_after_secs = kNeverRefreshSecs;
    auto state = open_node();
    Running& from = start(state);
    Running& other = start(state);
    Running& level = start(state);
    for (Running* r : {&from, &other, &level}) skip_greeting(r->peer);
    const Address payee{config_.network.address_prefix, Hash20{}};
    const Transaction tx =
        chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0), payee, {100000}, 1000).value();
    SyntheticChain ahead = chain;
    const Block next = ahead.add_block({tx}).value();
    // `level` says it holds the block to come: it is not told of it.
    ASSERT_TRUE(level.peer.write_line(line_of(testing::peer_version(config_, ahead.state().blocks))));
    ASSERT_TRUE(level.peer.write_line(line_of(msg::Ping{1})));
    ASSERT_TRUE(read_until(level.peer, line_of(msg::Pong{1})));

    ASSERT_TRUE(from.peer.write_line(line_of(msg::Tx{tx})));
    EXPECT_EQ(other.peer.read_line(5s), line_of(msg::Tx{tx}));
    EXPECT_EQ(level.peer.read_line(5s), line_of(msg::Tx{tx}));
    ASSERT_TRUE(from.peer.write_line(line_of(msg::Block{next})));
    const auto inv = decode_wire_message(other.peer.read_line(5s).value()).value();
    ASSERT_TRUE(std::holds_alternative<msg::Inv>(inv));
    EXPECT_EQ(std::get<msg::Inv>(inv).height, 3u);
    EXPECT_EQ(std::get<msg::Inv>(inv).tip_hash, hash_to_hex(hash_block_header(next.header)));
    // Whatever came before the answers to these pings is what they heard.
    for (Running* r : {&from, &level}) {
        ASSERT_TRUE(r->peer.write_line(line_of(msg::Ping{2})));
        EXPECT_EQ(r->peer.read_line(5s), line_of(msg::Pong{2}));
    }
}

// A leaf that cannot be dialled (it advertises no address, and the hub has
// no relay target) hears of the hub's new tips over the session it opened,
// with the refresh never due on either side: only the announcement can tell
// it. The first tip comes from a command writing the hub's chain.json, the
// second from a peer of the hub.
TEST_F(NodeSession, ALeafThatCannotBeDialledHearsOfNewTipsAtOnce) {
    SyntheticChain chain = save_chain(2);
    timing_.refresh_after_secs = kNeverRefreshSecs;
    const fs::path leaf_dir = dir_ / "leaf";
    Config leaf_config = testing::regtest_config(leaf_dir);
    leaf_config.p2p.enabled = true;
    leaf_config.p2p.bind = "127.0.0.1:" + std::to_string(testing::closed_loopback_port());
    leaf_config.consensus.coinbase_maturity = 1;
    auto hub = open_node();
    auto leaf = std::make_shared<NodeState>(open_stored_chain(leaf_config, feature_hooks()).value(), PeerAddrSet{});
    auto leaf_height = [&] {
        auto guard = leaf->chain_mutex.lock();
        return leaf->tip.height;
    };
    auto wait_for_leaf = [&](std::uint32_t height) {
        const std::uint64_t end = platform::monotonic_ms() + 5000;
        while (leaf_height() < height && platform::monotonic_ms() < end) platform::sleep_ms(10);
        return leaf_height();
    };

    FakeListener listener;
    FakeConnection dialled = FakeConnection::dial(listener.address());
    FakeConnection accepted = listener.accept();
    platform::TcpStream closer = dialled.stream().try_clone().value();
    // Shutting the pair down ends both sessions.
    const auto hang_up = [&] { (void)closer.shutdown(platform::ShutdownHow::both); };
    testing::StoppedThread hub_side(hang_up, [&, stream = std::move(accepted.stream())]() mutable {
        (void)run_peer_session(std::move(stream), "127.0.0.1:1", *platform::parse_socket_address_literal("127.0.0.1:1"),
                               SessionDirection::inbound, config_, hub, timing_);
    });
    testing::StoppedThread leaf_side(hang_up, [&, stream = std::move(dialled.stream())]() mutable {
        (void)run_peer_session(std::move(stream), listener.address(),
                               *platform::parse_socket_address_literal(listener.address()), SessionDirection::outbound,
                               leaf_config, leaf, timing_);
    });
    std::atomic<bool> stop{false};
    testing::StoppedThread saver([&] { stop = true; }, [&] { deferred_save_loop(config_, hub, &stop); });
    // The greeting's requests bring the leaf to the hub's chain.
    EXPECT_EQ(wait_for_leaf(2), 2u);

    StoredChain command = open_stored_chain(config_, feature_hooks()).value();
    const Block mined = chain.add_block().value();
    ASSERT_TRUE(update_chain(config_, command, [&](LoadedChain& c) -> Status {
        VOVE_TRY(connect_block(c, mined, config_));
        return {};
    }));
    EXPECT_EQ(wait_for_leaf(3), 3u);

    Running& peer = start(hub);
    skip_greeting(peer.peer);
    ASSERT_TRUE(peer.peer.write_line(line_of(msg::Block{chain.add_block().value()})));
    EXPECT_EQ(wait_for_leaf(4), 4u);
    {
        // The leaf listens nowhere, and the hub never booked where it binds.
        const std::lock_guard lock(hub->book.mutex);
        EXPECT_FALSE(hub->book.peers.contains(normalize_peer_addr(leaf_config.p2p.bind)));
    }

    saver.stop_and_join();
    hub_side.stop_and_join();
    leaf_side.stop_and_join();
}

// A payment a command saves beside the node is taken in by the saver's look
// at chain.json, long before a pass of the main loop; that pass still
// relays it to the relay targets as if it had found it itself.
TEST_F(NodeSession, ACommandsPaymentSeenEarlyIsStillRelayedByTheNextPass) {
    SyntheticChain chain = save_chain(2);
    testing::FakePeer target({.version = testing::peer_version(config_, chain.state().blocks),
                              .mode = testing::FakePeer::Mode::silent});
    config_.p2p.bootnodes = {target.address()};
    auto state = open_node();
    NodeMainLoop loop(config_, state);
    loop.sync_with_disk();  // the 6-second task, due at once, is done with
    std::atomic<bool> stop{false};
    testing::StoppedThread saver([&] { stop = true; }, [&] { deferred_save_loop(config_, state, &stop); });

    const Address payee{config_.network.address_prefix, Hash20{}};
    const Transaction tx =
        chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0), payee, {100000}, 1000).value();
    StoredChain command = open_stored_chain(config_, feature_hooks()).value();
    ASSERT_TRUE(update_chain(config_, command, [&](LoadedChain& c) -> Status {
        VOVE_TRY(accept_to_mempool(c, tx, config_));
        return {};
    }));
    auto mempool_size = [&] {
        auto guard = state->chain_mutex.lock();
        return state->chain().loaded.state.mempool.size();
    };
    const std::uint64_t end = platform::monotonic_ms() + 5000;
    while (mempool_size() == 0 && platform::monotonic_ms() < end) platform::sleep_ms(10);
    ASSERT_EQ(mempool_size(), 1u);
    saver.stop_and_join();

    loop.sync_with_disk();
    ASSERT_TRUE(target.wait_for([&](const auto& lines) {
        return std::find(lines.begin(), lines.end(), line_of(msg::Tx{tx})) != lines.end();
    }));
}

// The 6-second task's readmission from the wallet's outbox is a change of
// the node's chain like any other: held by the node and saved to chain.json
// in the same pass.
TEST_F(NodeSession, TheTicksReadmissionIsHeldAndSaved) {
    SyntheticChain chain = save_chain(2);
    const Address payee{config_.network.address_prefix, Hash20{}};
    const Transaction tx =
        chain.pay(outpoint_of(chain.state().blocks[1].transactions[0], 0), payee, {100000}, 1000).value();
    PendingTxFile outbox = new_pending_tx_file(config_);
    outbox.txs.push_back(PendingTxRecord{.txid = compute_txid(tx), .tx = tx, .label = "pay",
                                         .created_unix = platform::unix_time_u32()});
    ASSERT_TRUE(save_pending_txs(config_, outbox));
    auto state = open_node();

    ASSERT_TRUE(NodeMainLoop(config_, state).sync_with_disk());  // the task is due at once
    EXPECT_EQ(testing::open_state(config_).value().mempool, std::vector<Transaction>{tx});
    auto guard = state->chain_mutex.lock();
    EXPECT_EQ(state->chain().loaded.state.mempool, std::vector<Transaction>{tx});
    EXPECT_FALSE(state->unsaved);
}

// A transaction is announced only when a GetMempool reply would hand it out:
// within the reply's cap every one, past it only those the reply keeps.
TEST_F(NodeSession, OnlyTransactionsAGetMempoolReplyHandsOutAreAnnounced) {
    SyntheticChain chain = save_chain(3);
    const Address payee{config_.network.address_prefix, Hash20{}};
    std::vector<Transaction> mempool;
    for (int h : {1, 2, 3})
        mempool.push_back(
            chain.pay(outpoint_of(chain.state().blocks[h].transactions[0], 0), payee, {100000}, 1000).value());
    for (std::uint64_t cap : {5000u, 2u}) {
        config_.mempool.max_transactions = cap;
        const std::vector<Transaction> sent = select_mempool_for_peer(feature_hooks(), config_, mempool);
        std::vector<Transaction> announced;
        for (const Transaction* tx : announceable_txs(feature_hooks(), config_, mempool, mempool))
            announced.push_back(*tx);
        std::sort(announced.begin(), announced.end(), [&](const Transaction& a, const Transaction& b) {
            return tx_order_key(feature_hooks(), config_, a) < tx_order_key(feature_hooks(), config_, b);
        });
        EXPECT_EQ(announced, sent) << cap;
        EXPECT_EQ(announced.size(), std::min<std::size_t>(cap, 3)) << cap;
    }
}

// Only the newest tip waits for a session, and transactions beyond the
// mailbox's room are dropped, not waited for.
TEST_F(NodeSession, AMailboxKeepsTheNewestTipAndDropsTransactionsPastItsRoom) {
    SyntheticChain chain = save_chain(1);
    const platform::Poller waker = platform::Poller::create().value();
    Announcer announcer;
    std::optional<Announcer::Membership> a(std::in_place, announcer, "a", waker);
    Announcer::Membership b(announcer, "b", waker);
    TipSummary first{1, std::string(64, '1'), "1"};
    TipSummary second{2, std::string(64, '2'), "2"};
    announcer.announce_tip(first, "b");
    announcer.announce_tip(second, "");
    const Transaction tx = chain.state().blocks[1].transactions[0];
    const std::vector<const Transaction*> many(SessionMailbox::kMaxPendingTxs + 5, &tx);
    announcer.announce_txs(many, "a");
    SessionNews news = a->mailbox().take();
    EXPECT_EQ(news.tip->height, 2u);
    EXPECT_TRUE(news.txs.empty());
    EXPECT_TRUE(a->mailbox().take().empty());
    news = b.mailbox().take();
    EXPECT_EQ(news.tip->height, 2u);
    EXPECT_EQ(news.txs.size(), SessionMailbox::kMaxPendingTxs);
    EXPECT_EQ(b.mailbox().dropped(), 5u);
    a.reset();
    EXPECT_EQ(announcer.sessions(), 1u);
}

// Dials run on threads of their own: a pass that meets addresses that never
// answer returns at once, never dials an address whose dial is under way,
// and keeps to its per-pass limit, the bound on dials under way and the cap
// on live outbound sessions.
TEST_F(NodeSession, DiallingNeverWaitsIsBoundedRotatesAndNotesFailures) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    config_.p2p.max_outbound_peers = 2;
    auto state = open_node();
    std::set<std::string> silent;
    for (std::size_t i = 0; i < 10; ++i) silent.insert(testing::silent_peer_addr(i));
    state->book.peers = PeerAddrSet(silent.begin(), silent.end());
    NodeMainLoop loop(config_, state);
    auto dialling = [&] {
        auto guard = state->active_mutex.lock();
        return state->dialling;
    };

    const std::uint64_t start = platform::monotonic_ms();
    EXPECT_EQ(loop.dial_peers(), 2u);  // max_outbound_peers per pass
    EXPECT_EQ(loop.dial_peers(), 2u);  // the next two, not the same again
    EXPECT_EQ(loop.dial_peers(), 0u);  // 2 * max_outbound_peers under way
    EXPECT_LT(platform::monotonic_ms() - start, 1000u);
    const ActivePeerSet first = dialling();
    EXPECT_EQ(first.size(), 4u);

    const std::uint64_t end = platform::monotonic_ms() + 8000;
    while (!dialling().empty() && platform::monotonic_ms() < end) platform::sleep_ms(20);
    EXPECT_TRUE(dialling().empty());
    {
        const std::lock_guard lock(state->book.mutex);
        EXPECT_EQ(std::set<std::string>(state->book.failed_dials.begin(), state->book.failed_dials.end()),
                  std::set<std::string>(first.begin(), first.end()));
    }
    EXPECT_EQ(loop.dial_peers(), 2u);
    for (const std::string& addr : dialling()) EXPECT_FALSE(first.contains(addr)) << addr;
    EXPECT_EQ(state->outbound_sessions.load(), 0u);

    // A live peer is dialled and its session started; none past the cap.
    FakeListener live;
    {
        const std::lock_guard lock(state->book.mutex);
        state->book.peers = {live.address()};
    }
    state->outbound_sessions = kMaxLiveOutboundSessions;
    EXPECT_EQ(loop.dial_peers(), 0u);
    state->outbound_sessions = 0;
    EXPECT_EQ(loop.dial_peers(), 1u);
    FakeConnection session = live.accept();
    EXPECT_EQ(tag_of(session.read_line(5s)), "version");
    EXPECT_EQ(state->outbound_sessions.load(), 1u);
    // A host that accepts and closes made no good dial.
    session.close();
    EXPECT_TRUE(testing::eventually([&] {
        const std::lock_guard lock(state->book.mutex);
        return state->book.failed_dials.contains(live.address());
    }, 5000));
}

// A host that accepted and closed counted as a good dial, so a crowd of such
// hosts held a full book for good (only failed dials made room). A dial is
// good only once the peer's Version passed its checks on its session; a
// session that ends before that, or gets no Version in time, is a failed
// dial; one not admitted (its address has a session already) counts
// neither way.
TEST_F(NodeSession, ADialIsGoodOnlyOnceThePeerGreetedOnIt) {
    timing_.io_timeout = 100ms;
    timing_.version_wait = 600ms;
    enum class Peer { closes, greets, greets_on_another_network, silent };
    struct Case {
        const char* name;
        Peer peer;
        bool failed_before, already_active;
        std::optional<bool> greeted;  // none: not noted
    };
    const Case cases[] = {
        {"closes at once", Peer::closes, false, false, false},
        {"a good Version, then closes", Peer::greets, false, false, true},
        {"a good Version after a failed dial", Peer::greets, true, false, true},
        {"a Version of another network", Peer::greets_on_another_network, false, false, false},
        {"silent past the wait", Peer::silent, false, false, false},
        {"its address already has a session", Peer::greets, false, true, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = open_node();
        const std::string addr = "10.1.1." + std::to_string(++n) + ":9";
        state->book.peers = {addr};
        if (c.failed_before) note_peer_dial(state->book, addr, false);
        if (c.already_active) {
            auto guard = state->active_mutex.lock();
            state->active.insert(addr);
        }
        const std::uint64_t started = platform::monotonic_ms();
        Running& s = start(state, SessionDirection::outbound, addr);
        if (c.peer == Peer::greets || c.peer == Peer::greets_on_another_network) {
            auto version = build_version(config_, TipSummary{0, std::string(64, '0'), "0"}).value();
            version.node_id = "peer";
            if (c.peer == Peer::greets_on_another_network) version.network = "elsewhere";
            (void)s.peer.write_line(line_of(version));
            // Once its answer came (or the session ended), the peer closes.
            const std::string answer = c.peer == Peer::greets ? "inv" : "reject";
            for (auto line = s.peer.read_line(5s); line && tag_of(line) != answer; line = s.peer.read_line(5s)) {
            }
        }
        if (c.peer != Peer::silent) s.peer.close();
        finish(s);
        if (c.peer == Peer::silent) {
            EXPECT_FALSE(s.result);
            EXPECT_GE(platform::monotonic_ms() - started, 600u);
        }
        const std::lock_guard lock(state->book.mutex);
        EXPECT_EQ(state->book.good_dials.contains(addr), c.greeted == true);
        EXPECT_EQ(state->book.failed_dials.contains(addr), c.greeted == false || (c.failed_before && !c.greeted));
    }
}

// A host that sent a valid Version and then nothing was kept for good:
// the session refreshed it every few seconds and waited again, so such
// hosts held every outbound slot. A greeted outbound session whose peer says
// nothing at all after a refresh, within the bound, now ends as a failed
// dial; a peer that answers (any line) keeps its session, and an inbound
// one is not held to it.
TEST_F(NodeSession, AGreetedOutboundPeerSilentAfterARefreshEndsAsAFailedDial) {
    timing_.io_timeout = 100ms;
    timing_.refresh_after_secs = 0;  // a refresh once more than a second passed
    timing_.refresh_answer_wait = 800ms;
    struct Case {
        const char* name;
        SessionDirection direction;
        bool answers;
        bool ends;
    };
    const Case cases[] = {
        {"outbound, silent", SessionDirection::outbound, false, true},
        {"outbound, answers each refresh", SessionDirection::outbound, true, false},
        {"inbound, silent", SessionDirection::inbound, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = open_node();
        const std::string addr = "10.2.2." + std::to_string(++n) + ":9";
        state->book.peers = {addr};
        const std::uint64_t started = platform::monotonic_ms();
        Running& s = start(state, c.direction, c.direction == SessionDirection::outbound ? addr : "");
        auto version = build_version(config_, TipSummary{0, std::string(64, '0'), "0"}).value();
        version.node_id = "peer" + std::to_string(n);
        ASSERT_TRUE(s.peer.write_line(line_of(version)));
        // Past two refreshes and their bound, answering each with a Pong when told to.
        std::uint64_t nonce = 0;
        while (!s.done && platform::monotonic_ms() - started < 5000) {
            const auto line = s.peer.read_line(200ms);
            if (c.answers && line && tag_of(line) == "get_mempool") {
                ASSERT_TRUE(s.peer.write_line(line_of(msg::Pong{++nonce})));
            }
        }
        EXPECT_EQ(s.done.load(), c.ends);
        if (!c.ends) {
            if (c.answers) {
                EXPECT_GE(nonce, 3u) << "the peer answered the greeting and two refreshes";
            }
            s.peer.close();
        }
        finish(s);
        if (c.ends) {
            ASSERT_FALSE(s.result);
            EXPECT_NE(s.result.error().message().find("no answer to the refresh"), std::string::npos)
                << s.result.error().message();
        }
        if (c.direction == SessionDirection::outbound) {
            const std::lock_guard lock(state->book.mutex);
            EXPECT_EQ(state->book.failed_dials.contains(addr), c.ends);
            EXPECT_EQ(state->book.good_dials.contains(addr), !c.ends);
        }
    }
}

// Relays run off the session: with relay targets that never answer (a
// 2-second connect each, half a minute a relay), a peer that delivers three
// blocks in a row has each following Ping answered at once.
TEST_F(NodeSession, APeerDeliveringBlocksIsAnsweredWhileTheirRelaysWait) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    SyntheticChain chain = save_chain(1);
    for (std::size_t i = 0; i < 16; ++i) config_.p2p.bootnodes.push_back(testing::silent_peer_addr(i));
    timing_.refresh_after_secs = kNeverRefreshSecs;
    auto state = open_node();
    Running& s = start(state);
    skip_greeting(s.peer);
    for (std::uint64_t nonce = 1; nonce <= 3; ++nonce) {
        const Block next = chain.add_block().value();
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Block{next})));
        ASSERT_TRUE(s.peer.write_line(line_of(msg::Ping{nonce})));
        // One relay would take 32 s; each read waits 5 s at most.
        ASSERT_TRUE(read_until(s.peer, line_of(msg::Pong{nonce}), 8000)) << "block " << nonce;
    }
    EXPECT_EQ(testing::open_state(config_).value().blocks.size(), 5u);
}

// Whether a relay target read `wanted`, for its waits.
std::function<bool(const std::vector<std::string>&)> heard(const WireMessage& wanted) {
    return [line = line_of(wanted)](const std::vector<std::string>& got) {
        return std::find(got.begin(), got.end(), line) != got.end();
    };
}

// The session relays' own bounds: a tip waiting behind a relay under way is
// replaced by a newer one, and transactions past the room are dropped with a
// line. Each relay here reaches a live target first, then waits 2 s on a
// silent one.
TEST_F(NodeSession, SessionRelaysKeepTheNewestTipAndDropTransactionsPastTheirRoom) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    SyntheticChain chain = save_chain(3);
    testing::FakePeer live(testing::relay_receiver());
    config_.p2p.bootnodes = {live.address(), testing::silent_peer_addr(0)};
    std::vector<std::string> printed;
    std::mutex printed_mutex;
    platform::StderrLines lines({}, [&](const std::string& line) {
        const std::lock_guard lock(printed_mutex);
        printed.push_back(line);
    });
    SessionRelays relays(lines, 1);
    auto tip = [](std::uint32_t height) { return TipSummary{height, std::string(64, static_cast<char>('a' + height)), "1"}; };
    relays.relay_block(config_, "", tip(1), {});
    ASSERT_TRUE(live.wait_for(heard(msg::Inv{1, tip(1).tip_hash, "1"})));
    relays.relay_block(config_, "", tip(2), {});
    relays.relay_block(config_, "", tip(3), {});
    ASSERT_TRUE(live.wait_for(heard(msg::Inv{3, tip(3).tip_hash, "1"}), 10s));
    EXPECT_FALSE(heard(msg::Inv{2, tip(2).tip_hash, "1"})(live.lines()));

    const auto& blocks = chain.state().blocks;
    relays.relay_txs(config_, "", tip(3), {blocks[1].transactions[0]});
    ASSERT_TRUE(live.wait_for(heard(msg::Tx{blocks[1].transactions[0]})));
    relays.relay_txs(config_, "", tip(3), {blocks[2].transactions[0], blocks[3].transactions[0]});
    {
        const std::lock_guard lock(printed_mutex);
        EXPECT_EQ(printed, std::vector<std::string>{"p2p relay dropped: 1 transaction(s) from sessions, 1 already waiting"});
    }
    ASSERT_TRUE(live.wait_for(heard(msg::Tx{blocks[2].transactions[0]}), 10s));
    EXPECT_FALSE(heard(msg::Tx{blocks[3].transactions[0]})(live.lines()));
}

// The owner of the relays can wait for them to be over: not while one still
// waits 2 s on a target that never answers, and then once it gave up. Work
// put in after a wait is relayed by a thread of its own, waited for again.
TEST_F(NodeSession, SessionRelaysAreWaitedForUntilNoneRuns) {
    if (!testing::inside_test_namespace()) {
        testing::rerun_in_namespace(testing::kSilentRangeSetup);
        return;
    }
    SyntheticChain chain = save_chain(1);
    testing::FakePeer live(testing::relay_receiver());
    config_.p2p.bootnodes = {live.address(), testing::silent_peer_addr(0)};
    platform::StderrLines lines({}, [](const std::string&) {});
    SessionRelays relays(lines);
    EXPECT_TRUE(relays.wait_idle(0ms));

    const TipSummary tip{2, std::string(64, 'c'), "1"};
    relays.relay_block(config_, "", tip, {});
    ASSERT_TRUE(live.wait_for(heard(msg::Inv{2, tip.tip_hash, "1"})));
    EXPECT_FALSE(relays.wait_idle(200ms));
    EXPECT_TRUE(relays.wait_idle(10s));

    const Transaction& tx = chain.state().blocks[1].transactions[0];
    relays.relay_txs(config_, "", tip, {tx});
    EXPECT_TRUE(relays.wait_idle(10s));
    EXPECT_TRUE(heard(msg::Tx{tx})(live.lines()));
}

// Every slot held by sockets that never greet properly (silent, or with a
// Version of another network), from as many networks as there are slots:
// none of them is protected, so a newcomer of yet another network is
// greeted and answered.
TEST_F(NodeSession, SocketsThatNeverGreetProperlyHoldNoSlotAgainstANewcomer) {
    save_chain(0);
    config_.p2p.max_inbound_peers = 8;
    msg::Version elsewhere = testing::peer_version(config_, {});
    elsewhere.network = "elsewhere";
    for (const bool failed_version : {false, true}) {
        SCOPED_TRACE(failed_version ? "failed Versions" : "silent");
        auto state = open_node();
        auto listener = platform::TcpListener::bind(testing::loopback_v4()).value();
        const std::string address = platform::format_socket_address(listener.local_address().value());
        // The loop runs on for the rest of the test program.
        std::thread(p2p_accept_loop, std::move(listener), config_, state, std::function<std::uint64_t()>{}).detach();
        std::vector<FakeConnection> held;
        for (int n = 1; n <= 8; ++n) {
            held.push_back(FakeConnection::dial_from("127." + std::to_string(n) + ".0.1", address));
            ASSERT_EQ(tag_of(held.back().read_line(5s)), "version");
            if (!failed_version) continue;
            ASSERT_TRUE(held.back().write_line(line_of(elsewhere)));
            ASSERT_TRUE(read_until(held.back(), line_of(msg::Reject{"network mismatch"})));
        }
        ASSERT_TRUE(testing::eventually([&] { return state->inbound_sessions.load() == 8; }, 5000));
        FakeConnection newcomer = FakeConnection::dial_from("127.9.0.1", address);
        EXPECT_EQ(tag_of(newcomer.read_line(5s)), "version");
        ASSERT_TRUE(newcomer.write_line(line_of(msg::Ping{9})));
        EXPECT_TRUE(read_until(newcomer, line_of(msg::Pong{9})));
    }
}

// The partial lines of all sessions share one budget: past it, the inbound
// session holding the slowest line ends with the budget's error, a full-limit
// line coming at wire speed is read whole and answered, and the bytes go
// back when the sessions end.
TEST_F(NodeSession, PartialLinesPastTheBudgetEndTheSlowestHolder) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    save_chain(0);
    config_.p2p.max_message_bytes = 4 * kMiB;
    auto state = std::make_shared<NodeState>(open_stored_chain(config_, feature_hooks()).value(), PeerAddrSet{},
                                             8 * kMiB);
    Running& first = start(state);
    Running& second = start(state);
    for (Running* holder : {&first, &second}) {
        skip_greeting(holder->peer);
        // A line never ended, each taken in whole before the next begins:
        // a socket buffer can hold all of it, and on a busy machine the
        // second session could otherwise read its line first.
        const std::size_t before = state->line_budget.held();
        ASSERT_TRUE(holder->peer.write_raw(std::string(3 * kMiB, ' ')));
        const std::uint64_t end = platform::monotonic_ms() + 10000;
        while (state->line_budget.held() < before + 3 * kMiB && platform::monotonic_ms() < end)
            platform::sleep_ms(10);
        ASSERT_EQ(state->line_budget.held(), before + 3 * kMiB);
        platform::sleep_ms(50);
    }
    // Old enough to have a rate, slower now than any line at wire speed.
    platform::sleep_ms(kYoungLineMs + 100);

    Running& honest = start(state);
    skip_greeting(honest.peer);
    const std::string ping = line_of(msg::Ping{7});
    ASSERT_TRUE(honest.peer.write_raw(std::string(4 * kMiB - ping.size() - 1, ' ') + ping + "\n"));
    EXPECT_TRUE(read_until(honest.peer, line_of(msg::Pong{7})));
    EXPECT_LE(state->line_budget.held(), 8 * kMiB);

    // The older of the two equal holders gave way; the other holds on.
    ASSERT_TRUE(first.peer.wait_closed(5s));
    finish(first);
    ASSERT_FALSE(first.result);
    EXPECT_EQ(first.result.error().message(), kLineBudgetError);
    EXPECT_FALSE(second.done.load());

    second.peer.close();
    honest.peer.close();
    finish(second);
    finish(honest);
    EXPECT_EQ(state->line_budget.held(), 0u);
}

}  // namespace
}  // namespace vove
