// Writes the seeds of the harnesses of the node's own dials (dial_reply,
// official_catch_up) into <corpus>/<harness>/: scripts of an honest remote
// side and of a fork for every strategy, of each other chain the remote
// peers serve for the passes to peers, of several peers at once, floods of
// lines, addresses and peer records, closes and resets, a chain.json
// replaced by hand, the payments of many inputs written out (`signed-`:
// in the remote chain's page, resealed with their signatures kept and
// signed anew, and as `tx` and `mempool` lines, for the signed edits of
// signed_edits.h), and the official files of the fixture's chains for
// every repair, and the re-anchor's.
//
//   build/fuzz/dial_seeds fuzz/corpus

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dial_fixture.h"
#include "index_char.h"
#include "reanchor_fixture.h"
#include "p2p/wire.h"

namespace {

using namespace vove;
using namespace vove::fuzz;

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) give_up("cannot write " + path.string());
}

// `turns` turns, each the reply `item` ("@h", "@F", "@k2", ...).
std::string replies(const std::string& strategy, const std::string& item, int turns) {
    std::string text = strategy + "\n";
    for (int i = 0; i < turns; ++i) text += (i == 0 ? "" : "@n\n") + item + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    DialFixture& f = dial_fixture("dial-seeds");

    const std::filesystem::path dial = corpus / "dial_reply";
    std::filesystem::create_directories(dial);
    for (const char* strategy : {"quick", "quickfull", "full", "suffix", "fullchain", "overlap"}) {
        write(dial / (std::string(strategy) + "-honest"), replies(strategy, "@h", 12));
        write(dial / (std::string(strategy) + "-fork"), replies(strategy, "@F", 12));
    }
    // Each other chain the peers serve, to each pass to peers.
    const std::vector<std::pair<std::string, std::size_t>> chains{
        {"shorter", kServedShorter}, {"even", kServedEven},           {"above", kServedAbove},
        {"long", kServedLong},       {"badsig", kServedBadSignature},
    };
    for (const char* strategy : {"quick", "quickfull", "full"})
        for (const auto& [name, index] : chains)
            write(dial / (std::string(strategy) + "-" + name), replies(strategy, "@k" + std::to_string(index), 12));
    // Each chain's own page, unasked, after the greeting.
    for (const auto& [name, index] : chains)
        write(dial / ("quick-page-" + name), "quick\n@h\n@n\n@g" + std::to_string(index) + "\n@n\n@h\n");
    // Each rule block's page, unasked, after the greeting; and the next
    // block resealed as it is.
    for (std::size_t i = 0; i < f.rule_names.size(); ++i) {
        const char index = index_char(i);
        write(dial / ("quick-rule-" + f.rule_names[i]), std::string("quick\n@h\n@n\n@b") + index + "\n@n\n@h\n");
    }
    write(dial / "quick-resealed", "quick\n@h\n@n\n@z\n" +
                                       encode_wire_line(msg::Chain{kLocalHeight + 1, {f.remote.blocks[kLocalHeight + 1]}}) +
                                       "@n\n@h\n");
    // The remote chain's blocks past ours, which hold the payments of 2, 7,
    // 8 and 17 inputs, as a page resealed with its signatures kept (`@Z`)
    // and signed anew (`@z`), and those payments as `tx` lines and in one
    // `mempool` line on our tip: a signed edit of any of them meets the
    // node's check of that input, in a block and in the mempool.
    {
        const std::vector<Block> past(f.remote.blocks.begin() + kLocalHeight + 1, f.remote.blocks.end());
        const std::string page = encode_wire_line(msg::Chain{kLocalHeight + 1, past});
        write(dial / "signed-quick-page-kept", "quick\n@h\n@n\n@Z\n" + page + "@n\n@h\n");
        write(dial / "signed-quick-page-resigned", "quick\n@h\n@n\n@z\n" + page + "@n\n@h\n");
        msg::Mempool many;
        for (const Block& b : past)
            for (const Transaction& tx : b.transactions)
                if (tx.inputs.size() >= 2) many.txs.push_back(tx);
        std::string txs;
        for (const Transaction& tx : many.txs) txs += encode_wire_line(msg::Tx{tx});
        write(dial / "signed-quick-tx", "quick\n@h\n@n\n" + txs + "@n\n@h\n");
        write(dial / "signed-quick-mempool", "quick\n@h\n@n\n" + encode_wire_line(many) + "@n\n@h\n");
    }
    // Three peers holding different chains: the passes choose among them
    // (a quick pass alone spends its budget on the first).
    const auto strip = [](std::string turns) { return turns.substr(turns.find('\n') + 1); };
    const std::string peers = "@P0\n" + strip(replies("", "@k3", 10)) + "@P1\n" + strip(replies("", "@F", 10)) +
                              "@P2\n" + strip(replies("", "@h", 10));
    write(dial / "quickfull-peers", "quickfull\n" + peers);
    write(dial / "full-peers", "full\n" + peers);
    // A testnet node at 3300 (testnet_heights_fixture.h) offered a page of
    // the chain past the per-block retarget and Rurud, which it must take
    // (the peer greets with a higher tip, so the pass reads on), and one of
    // the chain with the interval rule's bits at 3330. Each input of that
    // node costs seconds (it opens 3300 blocks), so the seeds stay few.
    for (const char* strategy : {"highquick", "highfull"}) {
        const std::string name = std::string("testnet-") + strategy;
        write(dial / (name + "-heights-page"), std::string(strategy) + "\n@k5\n@n\n@g0\n");
        write(dial / (name + "-late-retarget-page"), std::string(strategy) + "\n@k5\n@n\n@g1\n");
    }
    write(dial / "quick-overlong", "quick\n@k5\n@n\n@L\n@n\n@k5\n@n\n@k5\n");
    write(dial / "quick-overlong-first", "quick\n@L\n");
    // A page past our next height, answered and then with the peer gone.
    write(dial / "quick-gap", "quick\n@h\n@n\n@u0\n@n\n@h\n@n\n@h\n");
    // A reset after a page: the node's answer to it (a request for what
    // follows our tip, a resync, the next page) finds the peer gone.
    write(dial / "quick-reset-gap", "quick\n@u0\n@x\n");
    write(dial / "quick-reset-refused", "quick\n@g6\n@x\n");
    write(dial / "quick-reset-full-page", "quick\n@g5\n@x\n");
    // Pages the node cannot save, as on a full disk, and an empty page.
    write(dial / "quick-failing-saves", "quick\n@s\n@h\n@n\n@h\n@n\n@g0\n@n\n@g1\n@n\n@h\n");
    // A hand replaces chain.json in the middle of a pass, with a copy cut
    // short: every later load finds no chain. In the first, the node has
    // handled all it was sent (the greeting; the five requests that follow
    // it and the fork search go unanswered) when the hand comes, so the
    // page after it is the first to find no chain.
    write(dial / "quick-hand-page", "quick\n@h\n@n\n@n\n@n\n@n\n@n\n@n\n@n\n@j\n@g0\n");
    for (const char* strategy : {"quick", "full", "suffix", "fullchain", "overlap"})
        write(dial / (std::string(strategy) + "-hand-chain"), std::string(strategy) + "\n@h\n@n\n@j\n@h\n@n\n@h\n@n\n@h\n");
    write(dial / "quick-empty-page", "quick\n@h\n@n\n" + encode_wire_line(msg::Chain{kLocalHeight + 1, {}}) + "@n\n@h\n");
    // Addresses and peer records past the book's and the registry's caps,
    // from peers of two /16s.
    write(dial / "quick-floods", "quick\n@h\n@a0\n@a4\n@n\n@h\n@l0\n@n\n@h\n@P1\n@h\n@a1\n@l1\n@n\n@h\n");
    // Each peer's floods of addresses in three or four /16s, no address
    // told by two: past what one network may add to the book, within every
    // other bound, whichever peers the pass reaches.
    write(dial / "quick-network-floods", "quick\n@P0\n@h\n@a0\n@a1\n@a2\n@a3\n@n\n@h\n@P1\n@h\n@a4\n@a5\n@a6\n@a7\n@n\n@h\n"
                                          "@P2\n@h\n@a8\n@a9\n@aa\n@n\n@h\n");
    // Four networks' 64 addresses each, all in one /16 (senders 0, 4 and 8
    // share it; the last peer's first flood meets full hosts), told with the
    // greeting before the peer goes, so the pass goes on to the next peer:
    // 256 the book would take but for that /16's 250.
    write(dial / "quick-group-floods", "quick\n@P0\n@h\n@a0\n@P1\n@h\n@a4\n@P2\n@h\n@a8\n@P3\n@h\n@a0\n@a4\n");
    const std::string offers = encode_wire_line(msg::Mempool{f.offers});
    write(dial / "quick-offers", "quick\n@h\n@n\n@h\n@n\n@h\n@n\n" + offers + "@n\n@h\n@n\n@h\n@n\n@h\n");
    write(dial / "overlap-offers", "overlap\n@h\n@n\n@h\n@n\n" + offers + "@n\n@h\n");
    write(dial / "suffix-flood", "suffix\n@h\n@n\n{\"type\":\"ping\",\"nonce\":1}\n@r9\n@n\n@h\n");
    write(dial / "full-close", "full\n@h\n@c\n@n\n@h\n@n\n@h\n@n\n@h\n@n\n@h\n");
    const Block& block = f.remote.blocks[kLocalHeight + 1];
    std::string cut = encode_wire_line(msg::Chain{kLocalHeight + 1, {block}});
    cut.resize(cut.size() / 2);
    write(dial / "quick-cut", "quick\n@h\n@n\n" + cut);

    // The mainnet fixture's longer fork of less work, offered whole, from
    // where it leaves ours, and as the answer to every request; ours grown
    // on beside it.
    write(dial / "mainquick-weak-fork", replies("mainquick", "@F", 12));
    write(dial / "mainquick-weak-page", "mainquick\n@g1\n@n\n@F\n@n\n@g2\n@n\n@F\n");
    write(dial / "mainfull-weak-fork", replies("mainfull", "@F", 12));
    write(dial / "mainquick-honest", replies("mainquick", "@h", 12));
    write(dial / "mainfull-honest-and-weak", "mainfull\n@P0\n@h\n@n\n@h\n@n\n@h\n@P1\n@F\n@n\n@F\n@n\n@g1\n");

    const std::filesystem::path official = corpus / "official_catch_up";
    std::filesystem::create_directories(official);
    const auto files = official_file_pool(f);
    const auto file = [&](std::size_t i) { return "@" + files[i].first + "\n" + files[i].second + "\n"; };
    // The pool's order: tips 0-1, tails 2-7, snapshots 8-11 (dial_fixture.h).
    write(official / "tail-remote", "tail\n" + file(0) + file(2));
    write(official / "tail-fork", "tail\n" + file(1) + file(5) + file(6));
    write(official / "tail-failures", "tail\n@tip exit 22\n@tail-64 exit 28\n@tail-256 half\n" + files[4].second + "\n" + file(7));
    write(official / "snapshot-remote", "snapshot\n" + file(8));
    write(official / "snapshot-offers", "snapshot\n" + file(9));
    write(official / "snapshot-half", "snapshot\n@chain half\n" + files[8].second + "\n" + file(10));
    write(official / "snapshot-local", "snapshot\n" + file(11));
    write(official / "catchup-remote", "catchup\n" + file(0) + file(2) + file(8));
    write(official / "catchup-fork", "catchup\n" + file(1) + file(5) + file(10));
    write(official / "before-remote", "before\n" + file(0) + file(3) + file(8));
    write(official / "before-offers", "before\n" + file(1) + file(9));

    // The re-anchor's: tips that call for it with the tails and snapshots
    // that answer them, and tips that do not.
    const std::filesystem::path reanchor = corpus / "hf114_reanchor";
    std::filesystem::create_directories(reanchor);
    const ReanchorFixture& r = reanchor_fixture(f);
    const auto re = [&](std::size_t i) { return "@" + r.pool[i].first + "\n" + r.pool[i].second + "\n"; };
    // The pool's order (reanchor_fixture.h): tips 0-8 (ours, even, deep,
    // ours at 4 and 5, shorter, remote at 10 and 7, another network's),
    // tails 9-22, snapshots 23-26.
    write(reanchor / "even", "reanchor\n" + re(1) + re(10));
    write(reanchor / "even-from-genesis", "reanchor\n" + re(1) + re(9));
    write(reanchor / "deep", "reanchor\n" + re(2) + re(11) + re(12));
    write(reanchor / "cut-back", "reanchor\n" + re(3) + re(14) + re(15));
    write(reanchor / "cut-back-one", "reanchor\n" + re(4) + re(16));
    write(reanchor / "shorter", "reanchor\n" + re(5) + re(17) + re(18));
    write(reanchor / "ours", "reanchor\n" + re(0) + re(9) + re(23));
    write(reanchor / "ahead", "reanchor\n" + re(7) + re(19) + re(20) + re(21));
    write(reanchor / "other-network", "reanchor\n" + re(8) + re(22) + re(1) + re(22));
    write(reanchor / "snapshot-even", "reanchor\n" + re(1) + "@tail-64 exit 22\n" + re(23));
    write(reanchor / "snapshot-higher", "reanchor\n" + re(3) + re(25) + re(24));
    write(reanchor / "snapshot-deep", "reanchor\n" + re(2) + "@tail-256 half\n" + r.pool[12].second + "\n" + re(26));
    return 0;
}
