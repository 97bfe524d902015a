// End to end through the built executable: the exit status and both streams.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/run_vove.h"

namespace {

using vove::testing::RunResult;
using vove::testing::run_vove;

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr || std::getenv("VOVE_SOURCE_DIR") == nullptr) {
            GTEST_SKIP() << "VOVE_BINARY and VOVE_SOURCE_DIR are set by CTest";
        }
        dir_ = std::filesystem::temp_directory_path() /
               ("vove-binary-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(BinaryTest, HelpWithAndWithoutAConfiguration) {
    const std::string config = std::string(std::getenv("VOVE_SOURCE_DIR")) + "/config/regtest.toml";
    const RunResult usage = run_vove(dir_, "--config '" + config + "'");
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.err, "");
    EXPECT_EQ(usage.out.rfind("ZAV Core v1.7.7\nUsage: zavd --config " + config + " <command>\nCommands: init, ", 0),
              0u);
    EXPECT_EQ(run_vove(dir_, "help --config '" + config + "'").out, usage.out);
    EXPECT_EQ(run_vove(dir_, "--help --config '" + config + "'").out, usage.out);

    const RunResult unknown = run_vove(dir_, "--config '" + config + "' HELP");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "error: unknown command HELP\n");

    // No default file in this directory: even help fails.
    const RunResult missing = run_vove(dir_, "help");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("error: failed to read config/regtest.toml: No such file", 0), 0u) << missing.err;
}

}  // namespace
