#pragma once
// Saves of chain.json that carry forward, from the file they replace, the
// text of the blocks that file holds as the state still has them
// (write_chain_json given the replaced file and its save's layout), each
// checked against the one writer's text and the layout it leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "config/config.h"
#include "ledger/chain_file.h"
#include "ledger/chain_state.h"
#include "ledger/storage.h"
#include "platform/durable_files.h"
#include "chain_fixture.h"
#include "support/files.h"

namespace vove::testing {

class CarriedSaves {
public:
    // A chain of `blocks` blocks on top of the genesis block in a fresh
    // data directory named after `name`.
    CarriedSaves(const char* name, int blocks)
        : config_(with_quick_coins(regtest_config(fresh_dir(name)))),
          chain_(quick_chain(config_, blocks)),
          whole_(chain_.state()),
          path_(storage_paths(config_).chain) {
        EXPECT_TRUE(platform::create_dir_all(path_.parent_path()));
    }
    ~CarriedSaves() { std::filesystem::remove_all(path_.parent_path()); }
    CarriedSaves(const CarriedSaves&) = delete;
    CarriedSaves& operator=(const CarriedSaves&) = delete;

    const Config& config() const { return config_; }
    SyntheticChain& chain() { return chain_; }
    const ChainState& whole() const { return whole_; }
    const std::filesystem::path& path() const { return path_; }
    std::optional<ChainTextLayout>& layout() { return layout_; }

    // The whole chain's first `n` blocks.
    ChainState first(std::size_t n) const {
        ChainState s = whole_;
        s.blocks.resize(n);
        return s;
    }

    // Saves `state` over chain.json, carrying what the file there holds.
    Status save(const ChainState& state) {
        std::optional<platform::HeldFile> replaced = platform::HeldFile::open(path_);
        return write_chain_json(path_, state, replaced ? &*replaced : nullptr, layout_);
    }

    // Saves `state` and checks the file is the one writer's text and the
    // layout says where each block's text ends.
    void check(const ChainState& state, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(save(state));
        EXPECT_TRUE(read_file(path_).value() == chain_json_text(state));
        ASSERT_TRUE(layout_);
        ASSERT_EQ(layout_->block_ends.size(), state.blocks.size());
        std::uint64_t end = chain_json_head(state.network).size();
        for (std::size_t i = 0; i < state.blocks.size(); ++i) {
            end += block_list_piece(std::span(state.blocks).subspan(i, 1)).size() + (i > 0 ? 1 : 0);
            ASSERT_EQ(layout_->block_ends[i], end) << "block " << i;
            ASSERT_TRUE(layout_->headers[i] == state.blocks[i].header) << "block " << i;
        }
    }

private:
    static Config with_quick_coins(Config config) {
        config.consensus.coinbase_maturity = 1;
        return config;
    }

    Config config_;
    SyntheticChain chain_;
    ChainState whole_;
    std::filesystem::path path_;
    std::optional<ChainTextLayout> layout_;
};

}  // namespace vove::testing
