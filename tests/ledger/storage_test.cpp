#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

#include "ledger/encoding.h"
#include "ledger/storage.h"
#include "platform/files.h"

namespace vove {
namespace {

std::filesystem::path fresh_dir(const char* tag) {
    auto dir = std::filesystem::temp_directory_path() /
               (std::string("vove-") + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

TEST(Storage, PathsAndTemporaryNames) {
    const auto paths = storage_paths_for("data/regtest");
    EXPECT_EQ(paths.chain, std::filesystem::path("data/regtest/chain.json"));
    EXPECT_EQ(paths.wallet, std::filesystem::path("data/regtest/wallet.json"));
    EXPECT_EQ(paths.pending_txs, std::filesystem::path("data/regtest/wallet-pending-txs.json"));
    EXPECT_EQ(temporary_path_for(paths.chain), std::filesystem::path("data/regtest/chain.tmp"));
    EXPECT_EQ(temporary_path_for(paths.pending_txs),
              std::filesystem::path("data/regtest/wallet-pending-txs.tmp"));
    EXPECT_EQ(temporary_path_for("d/name"), std::filesystem::path("d/name.tmp"));
    EXPECT_EQ(temporary_path_for("d/.hidden"), std::filesystem::path("d/.hidden.tmp"));
}

TEST(Storage, AtomicWriteCreatesParentsAndLeavesNoTemporary) {
    const auto dir = fresh_dir("atomic");
    const auto target = dir / "x" / "y" / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "one"));
    ASSERT_TRUE(write_file_atomically(target, "two"));
    EXPECT_EQ(platform::read_file(target).value(), "two");
    EXPECT_FALSE(std::filesystem::exists(dir / "x" / "y" / "chain.tmp"));
    std::filesystem::remove_all(dir);
}

TEST(Storage, FailedRenameFallsBackToDirectWrite) {
    const auto dir = fresh_dir("atomic-rename");
    const auto target = dir / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    platform::set_rename_failure_for_testing(true);
    const auto written = write_file_atomically(target, "new contents");
    platform::set_rename_failure_for_testing(false);
    ASSERT_TRUE(written);
    EXPECT_EQ(platform::read_file(target).value(), "new contents");
    EXPECT_FALSE(std::filesystem::exists(dir / "chain.tmp"));
    std::filesystem::remove_all(dir);
}

TEST(Storage, FailedTemporaryWriteKeepsTarget) {
    const auto dir = fresh_dir("atomic-tmpfail");
    const auto target = dir / "chain.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    // A directory in the temporary file's place makes its write fail.
    std::filesystem::create_directory(dir / "chain.tmp");
    const auto written = write_file_atomically(target, "lost");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message().find("os error"), std::string::npos);
    EXPECT_EQ(platform::read_file(target).value(), "kept");
    std::filesystem::remove_all(dir);
}

TEST(Storage, UtxoOrderIsTheTextOrder) {
    Hash32 a{}, b{};
    a[0] = 0x01;
    b[0] = 0x0a;
    std::vector<PersistedUtxo> utxos;
    for (std::uint32_t v = 0; v < 12; ++v) utxos.push_back({OutPoint{a, v}, {}});
    utxos.push_back({OutPoint{b, 0}, {}});
    utxos.push_back({OutPoint{a, 4294967295u}, {}});
    utxos.push_back({OutPoint{a, 100}, {}});
    std::mt19937 rng(7);
    std::shuffle(utxos.begin(), utxos.end(), rng);
    sort_persisted_utxos(utxos);
    std::vector<std::string> got;
    for (const auto& u : utxos) got.push_back(cat(hash_to_hex(u.outpoint.txid), ":", u.outpoint.vout));
    std::vector<std::string> want = got;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<std::uint32_t> vouts;
    for (const auto& u : utxos)
        if (u.outpoint.txid == a) vouts.push_back(u.outpoint.vout);
    EXPECT_EQ(vouts, (std::vector<std::uint32_t>{0, 1, 10, 100, 11, 2, 3, 4, 4294967295u, 5, 6,
                                                 7, 8, 9}));
    for (std::size_t i = 0; i + 1 < utxos.size(); ++i)
        EXPECT_TRUE(persisted_utxo_less(utxos[i], utxos[i + 1]));
}

}  // namespace
}  // namespace vove
