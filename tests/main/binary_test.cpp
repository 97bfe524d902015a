// End to end through the built executable: the exit status and both streams.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/regtest.h"
#include "../support/run_vove.h"
#include "main/command_table.h"
#include "platform/clock.h"

namespace vove {
namespace {

using testing::RunResult;
using testing::run_vove;

class BinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VOVE_BINARY") == nullptr || std::getenv("VOVE_SOURCE_DIR") == nullptr) {
            GTEST_SKIP() << "VOVE_BINARY and VOVE_SOURCE_DIR are set by CTest";
        }
        dir_ = testing::fresh_dir("binary");
        std::filesystem::create_directories(dir_);
        config_ = (testing::source_dir() / "config" / "regtest.toml").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The shipped regtest file with one text replaced, written as `name`.
    std::string config_with(const std::string& name, const std::string& from, const std::string& to) {
        std::ifstream in(config_, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path dir_;
    std::string config_;
};

TEST_F(BinaryTest, HelpWithAndWithoutAConfiguration) {
    const RunResult usage = run_vove(dir_, "--config '" + config_ + "'");
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.err, "");
    EXPECT_EQ(usage.out, usage_text(config_));
    EXPECT_EQ(usage.out.rfind("ZAV Core v1.7.7\nUsage: zavd --config " + config_ + " <command>\nCommands: init, ", 0),
              0u);
    EXPECT_EQ(run_vove(dir_, "help --config '" + config_ + "'").out, usage.out);
    EXPECT_EQ(run_vove(dir_, "--help --config '" + config_ + "'").out, usage.out);

    // No default file in this directory: even help fails.
    const RunResult missing = run_vove(dir_, "help");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("error: failed to read config/regtest.toml: No such file", 0), 0u) << missing.err;
}

TEST_F(BinaryTest, BadArgumentsAndConfigurationsEndWithOneErrorLine) {
    const struct {
        std::string config;  // empty: the shipped file
        std::string args;
        std::string err;     // whole stderr, or its beginning when `prefix`
        bool prefix = false;
    } cases[] = {
        {"", "HELP", "error: unknown command HELP\n"},
        {"", "send A", "error: usage: send <address-or-name.zav> <amount> [fee]\n"},
        {"", "mine x", "error: invalid digit found in string\n"},
        {"", "mine 4294967296", "error: number too large to fit in target type\n"},
        {"", "pool-mine", "error: usage: pool-mine <pool-id> [blocks] [miner-address]\n"},
        {config_with("duty300.toml", "duty_cycle_percent = 100", "duty_cycle_percent = 300"), "help",
         "error: invalid value: integer `300`, expected u8 for key `mining.duty_cycle_percent` at line", true},
        {config_with("magic.toml", "magic = \"0xfabfb5da\"", "magic = 0xAB"), "help",
         "error: invalid type: integer `171`, expected a string for key `network.magic` at line", true},
        {config_with("duty0.toml", "duty_cycle_percent = 100", "duty_cycle_percent = 0"), "help", "error: invalid duty cycle\n"},
    };
    for (const auto& c : cases) {
        const std::string path = c.config.empty() ? config_ : c.config;
        const RunResult run = run_vove(dir_, "--config '" + path + "' " + c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        if (c.prefix) {
            EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

// The configuration may come through a pipe; what never ends or never
// starts is an error within seconds. `timeout` only keeps a regression from
// holding the suite.
TEST_F(BinaryTest, AConfigurationThatNeverEndsOrNeverComesIsAnError) {
    const auto fifo = dir_ / "config.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string padded = testing::slurp(config_) + "\n# " + std::string(1 << 20, 'x') + "\n";
    std::ofstream(dir_ / "big.toml", std::ios::binary) << padded;
    const std::string big = (dir_ / "big.toml").string();
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {"/dev/zero", "/dev/zero is not a regular file or a pipe (a character device)"},
        {fifo.string(), fifo.string() + " gave no data for 3 s"},
        {big, big + " is too large: " + std::to_string(padded.size()) + " bytes, at most 1048576 allowed"},
    };
    for (const auto& c : cases) {
        const std::uint64_t start = platform::monotonic_ms();
        const RunResult run = run_vove(dir_, "--config '" + c.path + "' help", "timeout 10");
        EXPECT_LT(platform::monotonic_ms() - start, 5000u) << c.path;
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_EQ(run.err, "error: failed to read " + c.path + ": " + c.err + "\n");
    }
    // A pipe with a writer is read to its end.
    const RunResult piped = run_vove(dir_, "--config /dev/stdin help", "cat '" + config_ + "' |");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, usage_text("/dev/stdin"));
}

}  // namespace
}  // namespace vove
