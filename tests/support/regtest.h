#pragma once
// The shipped regtest configuration on a fresh data directory, as every
// in-process test starts from it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "support/files.h"
#include "support/temp_dirs.h"

namespace vove::testing {

inline std::filesystem::path source_dir() {
    if (const char* env = std::getenv("VOVE_SOURCE_DIR")) return env;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// Peers off, and plaintext keys allowed so tests can make keys without the
// environment opt-in (tests of the opt-in switch it off themselves).
inline Config regtest_config(const std::filesystem::path& data_dir) {
    auto text = testing::read_file(source_dir() / "config" / "regtest.toml");
    EXPECT_TRUE(text) << (text ? "" : text.error().display());
    auto config = parse_config_text(*text);
    EXPECT_TRUE(config) << (config ? "" : config.error().display_chain());
    Config c = *config;
    c.node.data_dir = data_dir.string();
    c.p2p.enabled = false;
    c.wallet.plaintext_keys_allowed = true;
    return c;
}

// An empty path under the system temporary directory, unique per process
// and removed when the test program exits.
inline std::filesystem::path fresh_dir(const std::string& tag) {
    return temp_dir_removed_at_exit("vove-test-" + tag);
}

}  // namespace vove::testing
