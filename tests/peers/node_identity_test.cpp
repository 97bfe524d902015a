#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "peers/node_identity.h"
#include "support/files.h"
#include "support/regtest.h"

namespace vove {
namespace {

using vove::testing::fresh_dir;

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool is_new_id(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(NodeId, KeepsAValidFileAndReplacesAnInvalidOne) {
    const auto dir = fresh_dir("node-id");
    // Created with its missing directory, then read back unchanged.
    const auto created = load_or_create_node_id(dir / "deep" / "er");
    ASSERT_TRUE(created) << created.error().display_chain();
    EXPECT_TRUE(is_new_id(*created));
    EXPECT_EQ(testing::read_file(dir / "deep" / "er" / "node_id").value(), *created);
    EXPECT_EQ(load_or_create_node_id(dir / "deep" / "er").value(), *created);

    const std::pair<std::string, std::string> kept[] = {
        {"0123456789abcdef0123\r\n", "0123456789abcdef0123"},
        {"ABCDEF0123456789\n", "ABCDEF0123456789"},
        {"  " + std::string(40, 'a') + " ", std::string(40, 'a')},
    };
    for (const auto& [text, id] : kept) {
        write(dir / "node_id", text);
        EXPECT_EQ(load_or_create_node_id(dir).value(), id) << text;
    }
    for (const std::string& text : {"g" + std::string(31, 'a'), std::string(15, 'a'), std::string(),
                                   std::string(16, 'a') + " x", std::string("\xff\xfe")}) {
        write(dir / "node_id", text);
        const auto id = load_or_create_node_id(dir);
        ASSERT_TRUE(id);
        EXPECT_TRUE(is_new_id(*id)) << text;
        EXPECT_EQ(testing::read_file(dir / "node_id").value(), *id);
    }
    // No private file of the writers is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_TRUE(entry.path().filename() == "node_id" || entry.path().filename() == "deep") << entry.path();
    std::filesystem::remove_all(dir);
}

// A node_id that is a link to a file on a disk that is not mounted used to
// fail every handshake ("keeps changing under concurrent writers"); it is
// the error naming the link, and the link is kept.
TEST(NodeId, ALinkToNothingIsTheErrorNamingIt) {
    const auto dir = fresh_dir("node-id-link");
    std::filesystem::create_directories(dir);
    const auto target = dir / "unmounted" / "node_id";
    std::filesystem::create_symlink(target, dir / "node_id");
    const auto id = load_or_create_node_id(dir);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display_chain(),
              (dir / "node_id").string() + " is a symbolic link to " + target.string() + ", which does not exist");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "node_id"));
    EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"node_id"});
    std::filesystem::remove_all(dir);
}

// A node_id linked to another program's file (a dotfile) used to have that
// file moved aside and removed for a new id. A linked file outside the data
// directory that holds no id is never replaced, moved or removed: loading
// fails naming it. A blank one there, or any linked file inside the data
// directory, gets the new id in place; the link stays, and nothing is left
// beside either.
TEST(NodeId, ALinkedFileGetsANewIdOnlyWhenBlankOrInsideTheDataDirectory) {
    const auto dir = fresh_dir("node-id-linked");
    const auto data = dir / "data";
    const auto home = dir / "home";
    const std::string dotfile = "export PATH=$HOME/bin:$PATH\n";
    const struct {
        const char* name;
        std::filesystem::path target;
        std::string text;  // "(directory)": a directory
        std::string refused;  // empty: a new id is written there
    } cases[] = {
        {"dotfile outside", home / ".profile", dotfile,
         (home / ".profile").string() + " is not a node id; not replacing it"},
        {"short id outside", home / ".id", std::string(15, 'a'),
         (home / ".id").string() + " is not a node id; not replacing it"},
        {"directory outside", home / ".config", "(directory)",
         (home / ".config").string() + " is not a node id; not replacing it: " + (data / "node_id").string() +
             " is not a regular file (a directory)"},
        {"blank outside", home / ".id", " \n", ""},
        {"not an id inside", data / "keep" / "id", "not an id", ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(data / "keep");
        std::filesystem::create_directories(home);
        if (c.text == "(directory)") std::filesystem::create_directories(c.target / "inside");
        else write(c.target, c.text);
        std::filesystem::create_symlink(c.target, data / "node_id");

        const auto id = load_or_create_node_id(data);
        EXPECT_TRUE(std::filesystem::is_symlink(data / "node_id")) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(data / "node_id"), c.target) << c.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.target.parent_path()),
                                std::filesystem::directory_iterator{}),
                  1)
            << c.name;
        if (!c.refused.empty()) {
            ASSERT_FALSE(id) << c.name;
            EXPECT_EQ(id.error().display_chain(), c.refused) << c.name;
            if (c.text == "(directory)") EXPECT_TRUE(std::filesystem::is_directory(c.target / "inside"));
            else EXPECT_EQ(testing::read_file(c.target).value(), c.text) << c.name;
            continue;
        }
        ASSERT_TRUE(id) << c.name << ": " << id.error().display_chain();
        EXPECT_TRUE(is_new_id(*id)) << c.name;
        EXPECT_EQ(testing::read_file(c.target).value(), *id) << c.name;
        EXPECT_EQ(load_or_create_node_id(data).value(), *id) << c.name;
    }
    std::filesystem::remove_all(dir);
}

// The file used to be rewritten in place, so a racing reader could see a
// short file and mint a second identity; now exactly one id is published.
TEST(NodeId, RacingWritersInTwoProcessesAgreeOnOneId) {
    const auto dir = fresh_dir("node-id-race");
    auto race = [&dir] {
        std::vector<std::string> ids(8);
        std::vector<std::thread> threads;
        for (auto& id : ids) threads.emplace_back([&] { id = load_or_create_node_id(dir).value_or("error"); });
        for (auto& t : threads) t.join();
        return ids;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        for (const auto& id : race()) out += id + "\n";
        const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::set<std::string> ids;
    for (const auto& id : race()) ids.insert(id);
    std::string from_child;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) from_child.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (std::size_t at = 0, nl; (nl = from_child.find('\n', at)) != std::string::npos; at = nl + 1)
        ids.insert(from_child.substr(at, nl - at));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(is_new_id(*ids.begin()));
    EXPECT_EQ(testing::read_file(dir / "node_id").value(), *ids.begin());
    std::filesystem::remove_all(dir);
}

TEST(MinerAddress, ConfigurationFirstThenTheIdentityFile) {
    const auto dir = fresh_dir("miner-address");
    std::filesystem::create_directories(dir);
    Config config = vove::testing::regtest_config(dir);
    config.mining.miner_address = "  cfg-address ";
    write(dir / "node-identity.json", "{\"miner_address\":\"file\"}");
    EXPECT_EQ(resolve_miner_address(config), "cfg-address");

    config.mining.miner_address = "   ";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"{\"other\":1,\"miner_address\":\"  from-file \"}", "from-file"},
        {"{\"other\":1}", std::nullopt},
        {"{\"miner_address\":\"   \"}", std::nullopt},
        {"{\"miner_address\":\"a\"} x", std::nullopt},
        {"{\"miner_address\":\"a\",\"miner_address\":\"b\"}", std::nullopt},
        {"{\"miner_address\":7}", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        write(dir / "node-identity.json", text);
        EXPECT_EQ(resolve_miner_address(config), expected) << text;
    }
    std::filesystem::remove(dir / "node-identity.json");
    EXPECT_EQ(resolve_miner_address(config), std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vove
