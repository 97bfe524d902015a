#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "ledger/storage.h"
#include "support/bounded_waits.h"
#include "wallet/wallet_file.h"
#include "wallet_fixture.h"
#include "support/files.h"

namespace vove {
namespace {

using namespace vove::testing;

constexpr std::string_view kEmptyWallet =
    "{\n  \"version\": 1,\n  \"network\": \"regtest\",\n  \"keys\": [],\n  \"default_index\": null\n}";

unsigned file_mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(WalletFile, FirstLoadCreatesTheEmptyRecordWithOwnerOnlyAccess) {
    const auto dir = fresh_dir("create") / "nested";
    const Config config = regtest_config(dir);
    auto wallet = load_wallet(config);
    ASSERT_TRUE(wallet) << wallet.error().display();
    EXPECT_EQ(*wallet, new_wallet_file(config));
    EXPECT_EQ(testing::read_file(dir / "wallet.json").value(), kEmptyWallet);
    EXPECT_EQ(file_mode(dir / "wallet.json"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "wallet.tmp"));
    // A wallet left readable by an older run is narrowed by the next save.
    ASSERT_EQ(::chmod((dir / "wallet.json").c_str(), 0644), 0);
    ASSERT_TRUE(update_wallet(config, [](WalletFile&) -> Status { return {}; }));
    EXPECT_EQ(file_mode(dir / "wallet.json"), 0600u);
    std::filesystem::remove_all(dir.parent_path());
}

TEST(WalletFile, ReaderRules) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<std::uint64_t> default_index;
    };
    const Case cases[] = {
        {R"({"version":1,"network":"regtest","keys":[]})", true, std::nullopt},
        {R"({"version":7,"network":"regtest","keys":[],"default_index":null,"x":[1]})", true,
         std::nullopt},
        {R"({"keys":[],"default_index":3,"network":"regtest","version":1})", true, 3},
        {R"([1,"regtest",[],0])", true, 0},
        {R"({"version":1,"network":"regtest"})", false, std::nullopt},
        {R"({"version":1,"network":"regtest","keys":[{"address":"a"}]})", false, std::nullopt},
        {R"({"version":1,"network":"regtest","keys":[]} x)", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_wallet_json(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->default_index, c.default_index) << c.text;
        }
    }
}

TEST(WalletFile, LoadRefusesOtherNetworksAndNeverReplacesAnUnreadableFile) {
    const auto dir = fresh_dir("mismatch");
    const Config config = regtest_config(dir);
    std::filesystem::create_directories(dir);
    const std::string other = R"({"version":1,"network":"mainnet","keys":[],"default_index":null})";
    ASSERT_TRUE(write_file_atomically(dir / "wallet.json", other));
    auto loaded = load_wallet(config);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), "wallet network mismatch");
    EXPECT_EQ(testing::read_file(dir / "wallet.json").value(), other);

    // A wallet.json that exists but cannot be read is an error, not an absence.
    std::filesystem::remove(dir / "wallet.json");
    std::filesystem::create_directories(dir / "wallet.json");
    EXPECT_FALSE(load_wallet(config));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "wallet.json"));

    // So is a link to a wallet on a disk that is not mounted: an empty
    // wallet used to be written over the link.
    std::filesystem::remove(dir / "wallet.json");
    std::filesystem::create_symlink(dir / "unmounted" / "wallet.json", dir / "wallet.json");
    EXPECT_EQ(load_wallet(config).error().display_chain(),
              (dir / "wallet.json").string() + " is a symbolic link to " + (dir / "unmounted" / "wallet.json").string() +
                  ", which does not exist");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "wallet.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
    std::filesystem::remove_all(dir);
}

TEST(WalletFile, PlaintextOptIn) {
    Config config = regtest_config(fresh_dir("optin"));
    config.wallet.plaintext_keys_allowed = false;
    for (const char* value : {static_cast<const char*>(nullptr), "0", "true", " 1", "1 "}) {
        ScopedOptIn env(value);
        WalletFile wallet = new_wallet_file(config);
        auto key = create_wallet_key(wallet, config, "default", 0);
        ASSERT_FALSE(key) << (value ? value : "(unset)");
        EXPECT_EQ(key.error().display(), kPlaintextKeysDisabled);
        EXPECT_EQ(wallet, new_wallet_file(config));
    }
    {
        ScopedOptIn env("1");
        WalletFile wallet = new_wallet_file(config);
        EXPECT_TRUE(create_wallet_key(wallet, config, "default", 0));
    }
    config.wallet.plaintext_keys_allowed = true;
    ScopedOptIn env("0");
    WalletFile wallet = new_wallet_file(config);
    EXPECT_TRUE(create_wallet_key(wallet, config, "default", 0));
}

TEST(WalletFile, CreatedKeysAreConsistentAndTheDefaultIsTheOldest) {
    const Config config = regtest_config(fresh_dir("keys"));
    WalletFile wallet = new_wallet_file(config);
    wallet.keys.push_back(test_key(1, "old"));  // keys but no default
    auto first = create_wallet_key(wallet, config, "default", 7);
    auto second = create_wallet_key(wallet, config, "miner", 8);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(wallet.default_index, 0u);
    ASSERT_EQ(wallet.keys.size(), 3u);
    EXPECT_EQ(wallet.keys[1], *first);
    EXPECT_NE(first->secret_key_hex, second->secret_key_hex);
    for (const WalletKey& key : {*first, *second}) {
        const Address address = parse_network_address(key.address, "rzav").value();
        const SecretKey secret = parse_secret_key_hex(key.secret_key_hex).value();
        EXPECT_EQ(encode_hex(derive_compressed_public_key(secret)), key.public_key_hex);
        EXPECT_EQ(address.hash160, hash160(decode_hex(key.public_key_hex).value()));
        EXPECT_EQ(key.public_key_hex.size(), 66u);
    }
    EXPECT_EQ(first->created_height, 7u);
    EXPECT_EQ(second->label, "miner");
}

// Two processes creating keys at once: each new key survives, because each
// creation holds the data-directory lock across its load, create and save.
TEST(WalletFile, ConcurrentKeyCreationLosesNoKey) {
    const auto dir = fresh_dir("concurrent");
    const Config config = regtest_config(dir);
    ASSERT_TRUE(load_wallet(config));
    constexpr int kPerProcess = 15;
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                if (!create_and_store_wallet_key(config, "default", 0)) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        const auto status = testing::exit_status_within(child, 120000);
        ASSERT_TRUE(status) << "a writer still running after 120 s, killed";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    auto wallet = load_wallet(config);
    ASSERT_TRUE(wallet);
    EXPECT_EQ(wallet->keys.size(), 2u * kPerProcess);
    EXPECT_EQ(wallet->default_index, 0u);
    EXPECT_EQ(file_mode(dir / "wallet.json"), 0600u);
    std::filesystem::remove_all(dir);
}

TEST(WalletFile, DefaultKey) {
    WalletFile wallet;
    EXPECT_EQ(default_wallet_key(wallet), nullptr);
    wallet.keys = {test_key(1), test_key(2)};
    EXPECT_EQ(default_wallet_key(wallet), nullptr);
    wallet.default_index = 2;
    EXPECT_EQ(default_wallet_key(wallet), nullptr);
    wallet.default_index = 1;
    EXPECT_EQ(default_wallet_key(wallet), &wallet.keys[1]);
}

}  // namespace
}  // namespace vove
