#pragma once
// Runs the built vove executable (VOVE_BINARY, set by CTest) in a directory
// and captures its exit status and both streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dirs.h"

namespace vove::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How long one command may run before it is killed: a command that never
// ends fails its test with a note instead of hanging the test program.
inline constexpr int kVoveCommandLimitSecs = 180;

// `args` is shell text (quote paths yourself); `env` is prefixed assignments
// such as "ZAV_ALLOW_PLAINTEXT_WALLET=1". stdout goes to `stdout_path` when
// given (such as "/dev/full"; `out` is then empty), else it is captured.
inline RunResult run_vove(const std::filesystem::path& cwd, const std::string& args,
                          const std::string& env = "", const std::string& stdout_path = "") {
    const char* binary = std::getenv("VOVE_BINARY");
    if (binary == nullptr) return {};
    const auto out = cwd / "stdout.txt";
    const auto err = cwd / "stderr.txt";
    std::filesystem::remove(out);
    const std::string out_target = stdout_path.empty() ? out.string() : stdout_path;
    // --foreground keeps the command where a terminal's input reaches it;
    // -k kills one that ignores the first signal.
    const std::string command = "cd '" + cwd.string() + "' && " + env + " timeout --foreground -k 5 " +
                                std::to_string(kVoveCommandLimitSecs) + " '" + binary + "' " + args + " >'" +
                                out_target + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    if (run.status == 124)
        run.err += "(test: still running after " + std::to_string(kVoveCommandLimitSecs) + " s, killed)\n";
    return run;
}

// The value of `"key": ` on its own line of a command's pretty JSON output,
// without quotes; "(none)" when the key is absent.
inline std::string pretty_field(const std::string& out, const std::string& key) {
    const std::size_t at = out.find("\"" + key + "\": ");
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + key.size() + 4;
    std::string value = out.substr(start, out.find('\n', start) - start);
    if (value.ends_with(',')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// Replaces the line of `text` that starts with `starts` by `line`.
inline void set_config_line(std::string& text, const std::string& starts, const std::string& line) {
    const std::size_t at = text.find("\n" + starts);
    ASSERT_NE(at, std::string::npos) << starts;
    text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
}

// Replaces the line that starts with `starts` inside the TOML table
// `[table]` (before the next table): keys such as activation_height repeat
// across tables.
inline void set_config_key(std::string& text, const std::string& table, const std::string& starts,
                           const std::string& line) {
    const std::size_t head = text.find("\n[" + table + "]");
    ASSERT_NE(head, std::string::npos) << table;
    const std::size_t end = std::min(text.find("\n[", head + 1), text.size());
    const std::size_t at = text.find("\n" + starts, head);
    ASSERT_TRUE(at != std::string::npos && at < end) << table << "." << starts;
    text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
}

// A temporary directory holding regtest.toml: the shipped file with its own
// data directory (data/ inside), plaintext keys behind the environment
// opt-in, and coins that mature after one block.
class RegtestBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* source = std::getenv("VOVE_SOURCE_DIR");
        if (std::getenv("VOVE_BINARY") == nullptr || source == nullptr)
            GTEST_SKIP() << "VOVE_BINARY and VOVE_SOURCE_DIR are set by CTest";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = temp_dir_of_this_process(std::string("vove-e2e-") + info->test_suite_name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string config = slurp(std::filesystem::path(source) / "config" / "regtest.toml");
        set_config_line(config, "data_dir =", "data_dir = \"" + (dir_ / "data").string() + "\"");
        set_config_line(config, "plaintext_keys_allowed =", "plaintext_keys_allowed = false");
        set_config_line(config, "coinbase_maturity =", "coinbase_maturity = 1");
        std::ofstream(dir_ / "regtest.toml") << config;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    RunResult vove(const std::string& args, const std::string& env = "",
                   const std::string& stdout_path = "") {
        return run_vove(dir_, "--config regtest.toml " + args, env, stdout_path);
    }
    // A data-directory file's bytes, or "(absent)".
    std::string data(const char* name) const {
        const auto path = dir_ / "data" / name;
        return std::filesystem::exists(path) ? slurp(path) : "(absent)";
    }

    std::filesystem::path dir_;
};

}  // namespace vove::testing
