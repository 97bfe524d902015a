// Writes the seeds of the session harness, and of the one-line message
// harness for the message types it had none of, from the encoders and the
// fixture chain of session_fixture.h:
//
//   build/fuzz/session_seeds fuzz/corpus
//
// corpus/session/: one file per message type, a whole conversation, a
// `chain` page above the size decoded across cores, a peer list dated
// at the end of time, crowds of peers, floods of addresses from peers of
// one network (`@a`), each fork of the fixture (`@f`) from an inbound
// and the outbound peer, each rule block (`@b`), the Rurud pages
// (`rurud-<name>`: a sound campaign, a page per vault or claim rule) and a
// resealed page (`@z`), the payments of many inputs in a mempool message,
// and the `signed-` seeds: those payments written out, as `tx` lines, in
// one `mempool` line and confirmed in blocks resealed with their
// signatures kept (`@Z`) and signed anew (`@z`), for the signed edits
// (signed_edits.h) to change. None holds
// another transaction of the fixture's pool or more peer
// records than the registry keeps: the fuzzer must find what those do on
// its own (session_fuzz.cpp's `@x`, `@m` and `@r`);
// corpus/wire_message/:
// the same single messages without their line feed. Run it again when the
// fixture or the message forms change.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "index_char.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;

bool write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "session_seeds: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path scratch = fs::temp_directory_path() / ("vove-session-seeds-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(scratch, ec);
    fs::create_directories(corpus / "session", ec);
    if (ec) {
        std::fprintf(stderr, "session_seeds: %s\n", ec.message().c_str());
        return 1;
    }
    const auto fixture = std::make_unique<vove::fuzz::SessionFixture>(
        vove::fuzz::make_session_fixture(vove::fuzz::session_config(scratch)));
    fs::remove_all(scratch, ec);
    bool ok = true;
    std::string conversation;
    for (const auto& [tag, line] : fixture->lines) {
        ok = write(corpus / "session" / (tag + ".txt"), line) && ok;
        conversation += line;
    }
    ok = write(corpus / "session" / "conversation.txt", conversation) && ok;
    ok = write(corpus / "session" / "long-chain-page.txt", fixture->long_page) && ok;
    // A greeting, then peer records dated at the end of time: once they
    // took every place for good. Fewer than the registry holds.
    vove::msg::PeerList future;
    for (unsigned i = 0; i < 200; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032x", 0xf0000000u + i);
        const std::string addr = "10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":18444";
        future.peers.push_back({id, addr, addr, 1, std::string(64, 'f'), "vove/fuzz", "node", "", UINT64_MAX});
    }
    ok = write(corpus / "session" / "future-peer-list.txt",
               fixture->lines.front().second + vove::encode_wire_line(future) +
                   vove::encode_wire_line(vove::msg::GetPeerList{})) &&
         ok;
    // Several peers at once (session_fuzz.cpp's steering lines).
    const auto line_of = [&](std::string_view tag) {
        for (const auto& [t, line] : fixture->lines)
            if (t == tag) return line;
        return std::string();
    };
    const std::string version = line_of("version");
    // Two peers that speak and silent newcomers: the house of six slots
    // ends a silent one for the seventh peer.
    ok = write(corpus / "session" / "crowd.txt",
               "@0\n" + version + "@1\n" + version + "@2\n@3\n@4\n@5\n@w\n@6\n@w\n@7\n" + version) &&
         ok;
    // Eight peers that all speak: none is silent, so the newest of the
    // largest network goes.
    std::string talking;
    for (char peer = '0'; peer < '8'; ++peer) talking += std::string("@") + peer + "\n" + version + "@w\n";
    ok = write(corpus / "session" / "talking-crowd.txt", talking) && ok;
    // Three peers' unended lines together past the node's line budget.
    ok = write(corpus / "session" / "long-lines.txt",
               "@0\n" + version + "@p8\n@1\n" + version + "@p8\n@w\n@2\n@p8\n@o\n" + version + "@p4\n") &&
         ok;
    // Three peers of one network, each with its flood of addresses: what
    // one network may add to the book runs out before the book's other
    // bounds do.
    ok = write(corpus / "session" / "one-network-tells.txt",
               "@0\n" + version + "@a\n@4\n" + version + "@a\n@8\n" + version + "@a\n") &&
         ok;
    // The node's outbound session, idle past its refresh time, beside an
    // inbound one that brings a block.
    ok = write(corpus / "session" / "outbound-idle.txt",
               "@o\n" + version + line_of("inv") + "@t\n" + line_of("get_headers") + "@0\n" + version +
                   line_of("block") + "@o\n@t\n" + line_of("get_mempool")) &&
         ok;
    // The chains beside the fixture's, each from an inbound peer and from
    // the outbound one, which the node trusts with a tip of equal work.
    for (char fork = '0'; fork < static_cast<char>('0' + fixture->fork_lines.size()); ++fork) {
        const std::string steer = std::string("@f") + fork + "\n";
        ok = write(corpus / "session" / (std::string("fork-") + fork + ".txt"), version + steer) && ok;
        ok = write(corpus / "session" / (std::string("outbound-fork-") + fork + ".txt"), "@o\n" + version + steer) && ok;
    }
    // Each rule block, from an inbound peer; and the fixture's next blocks
    // resealed as they are.
    for (std::size_t i = 0; i < fixture->rule_names.size(); ++i) {
        const char index = vove::fuzz::index_char(i);
        ok = write(corpus / "session" / ("rule-" + fixture->rule_names[i] + ".txt"),
                   version + "@b" + index + "\n") &&
             ok;
    }
    // Rurud vaults and claims, each page as a `chain` line of its own.
    for (const auto& [name, line] : fixture->rurud_lines)
        ok = write(corpus / "session" / ("rurud-" + name + ".txt"), version + line) && ok;
    ok = write(corpus / "session" / "resealed-chain.txt", version + "@z\n" + line_of("chain")) && ok;
    // The fixture's next blocks, then a fork of equal work from above the tip.
    ok = write(corpus / "session" / "fork-above.txt", version + line_of("chain") + "@w\n@f4\n") && ok;
    // The payments of many inputs (the pool's last five) in one mempool
    // message, then the blocks of 3, 5 and 6 transactions that confirm them.
    std::string many = "@m";
    for (std::size_t i = fixture->pool.size() - std::size(vove::fuzz::kManyInputs); i < fixture->pool.size(); ++i)
        many += vove::fuzz::index_char(i);
    ok = write(corpus / "session" / "many-inputs.txt", version + many + "\n") && ok;
    ok = write(corpus / "session" / "many-inputs-confirmed.txt", version + many + "\n@w\n@f5\n") && ok;
    // The same payments as the lines they are, each a `tx` line, all in
    // one `mempool` line, and the blocks of 3, 5 and 6 transactions that
    // confirm them resealed both ways: a signed edit of any of them meets
    // the node's check of that input, in the mempool and in a block.
    const std::size_t first_many = fixture->pool.size() - std::size(vove::fuzz::kManyInputs);
    vove::msg::Mempool written;
    for (std::size_t k = 0; k < std::size(vove::fuzz::kManyInputs); ++k) {
        const vove::Transaction& tx = fixture->pool[first_many + k];
        ok = write(corpus / "session" / ("signed-tx-" + std::to_string(vove::fuzz::kManyInputs[k]) + ".txt"),
                   version + vove::encode_wire_line(vove::msg::Tx{tx})) &&
             ok;
        if (tx.inputs.size() < 100) written.txs.push_back(tx);
    }
    ok = write(corpus / "session" / "signed-mempool.txt", version + vove::encode_wire_line(written)) && ok;
    const std::string& confirmed = fixture->fork_lines.at(5);
    ok = write(corpus / "session" / "signed-blocks-kept.txt", version + "@Z\n" + confirmed) && ok;
    ok = write(corpus / "session" / "signed-blocks-resigned.txt", version + "@z\n" + confirmed) && ok;
    // The single-line harness had no seed of these.
    for (const auto& [tag, line] : fixture->lines) {
        if (tag != "version" && tag != "inv" && tag != "block" && tag != "tx" && tag != "mempool" && tag != "addr")
            continue;
        ok = write(corpus / "wire_message" / (tag + ".json"), std::string_view(line).substr(0, line.size() - 1)) && ok;
    }
    ok = write(corpus / "wire_message" / "long-chain.json",
               std::string_view(fixture->long_page).substr(0, fixture->long_page.size() - 1)) &&
         ok;
    return ok ? 0 : 1;
}
