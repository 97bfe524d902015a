#pragma once
// A node catching up on a long chain is sent most pages two or three times
// (the greeting's request from 0, the fork search's from 1 and 0, and each
// continued page by page) and a page from 1 holds 499 blocks of the page
// from 0. Decoding those again would cost more than everything else the
// catch-up does. So the node looks at a `chain` line before decoding it: it
// cuts the line into the texts of its blocks and hashes each, and a text
// already seen to decode to the block the node holds at that height is that
// block again; only the texts after the held ones are decoded.
//
//   auto page = scan_chain_page(line);                  // no lock, no decode
//   std::size_t known = texts.held_prefix(*page, held.blocks);   // chain mutex
//   auto rest = decode_page_blocks(*page, known, page->texts.size());  // the others
//
// Only a line in the compact form every encoder writes is cut (anything else
// is decoded whole, as before), and a text counts as seen only after it was
// decoded and its block compared equal to the held one or connected. Equal
// texts decode to equal blocks, so the outcome is the one the whole decode
// would have given.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ledger/hash.h"
#include "ledger/records.h"
#include "util/error.h"

namespace vove {

// A `chain` line cut into its blocks' texts (views into the line).
struct ChainPage {
    std::uint32_t start_height = 0;
    std::vector<std::string_view> texts;
    std::vector<Hash32> digests;  // SHA-256 of each text
};

// The page of a line `{"type":"chain","start_height":N,"blocks":[{..},..]}`
// (trailing white space allowed), its blocks nested at most a few levels;
// none for any other line, which is then decoded whole.
std::optional<ChainPage> scan_chain_page(std::string_view line);

// The blocks of texts [from, to) decoded one by one, as the whole line's
// decode reads them; the first error when one fails (a page read from the
// socket is then decoded whole, which reports the error as it always did).
Result<std::vector<Block>> decode_page_blocks(const ChainPage& page, std::size_t from, std::size_t to);

// Per height, the digest of a text known to decode to the held block there,
// with that block's hash. The block hash is checked on every lookup, so an
// entry of a block the chain no longer holds is never taken for it. Kept
// under the chain mutex.
class HeldBlockTexts {
public:
    void note(std::uint32_t height, const Hash32& text, const Block& held);
    // How many of the page's first texts are known to be the held blocks at
    // their heights.
    std::size_t held_prefix(const ChainPage& page, std::span<const Block> held) const;

private:
    struct Entry {
        Hash32 text{};
        Hash32 block{};
        bool set = false;
    };
    std::vector<Entry> entries_;
};

}  // namespace vove
