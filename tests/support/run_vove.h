#pragma once
// Runs the built vove executable (VOVE_BINARY, set by CTest) in a directory
// and captures its exit status and both streams.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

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

// `args` is shell text (quote paths yourself); `env` is prefixed assignments
// such as "ZAV_ALLOW_PLAINTEXT_WALLET=1".
inline RunResult run_vove(const std::filesystem::path& cwd, const std::string& args,
                          const std::string& env = "") {
    const char* binary = std::getenv("VOVE_BINARY");
    if (binary == nullptr) return {};
    const auto out = cwd / "stdout.txt";
    const auto err = cwd / "stderr.txt";
    const std::string command = "cd '" + cwd.string() + "' && " + env + " '" + binary + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

}  // namespace vove::testing
