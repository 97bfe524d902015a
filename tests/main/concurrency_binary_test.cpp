// Several vove processes changing one data directory at once: loops of
// mine, send, send-multi and wallet-new for a few seconds (the soak script,
// shortened), after which everything a command reported with status 0 must
// be stored and the chain must validate.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_vove.h"

namespace {

TEST(ConcurrentCommands, NothingReportedIsLost) {
    const char* binary = std::getenv("VOVE_BINARY");
    const char* source = std::getenv("VOVE_SOURCE_DIR");
    if (binary == nullptr || source == nullptr) GTEST_SKIP() << "VOVE_BINARY and VOVE_SOURCE_DIR are set by CTest";
    const std::filesystem::path build = std::filesystem::path(binary).parent_path();
    if (!std::filesystem::exists(build / "soak_check")) GTEST_SKIP() << "soak_check is built with VOVE_BUILD_TOOLS";
    const auto root = vove::testing::temp_dir_of_this_process("vove-concurrency");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const auto work = root / "work";
    const auto log = root / "out";
    const std::string command = "'" + std::string(source) + "/tools/soak_data_dir.sh' '" + build.string() +
                                "' 3 '" + work.string() + "' >'" + log.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    const std::string out = vove::testing::slurp(log);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    EXPECT_NE(out.find("missing 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("soak: nothing lost"), std::string::npos) << out;
    std::filesystem::remove_all(root);
}

}  // namespace
