#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "main/command_table.h"
#include "main/driver.h"
#include "util/text.h"

namespace vove {
namespace {

TEST(CommandTable, FortySevenWordsFortyListed) {
    std::set<std::string_view> words;
    std::size_t listed = 0;
    for (const CommandSpec& command : command_table()) {
        words.insert(command.word);
        if (!command.usage_entry.empty()) ++listed;
        bool has_required = false;
        for (const ParamSpec& p : command.params) has_required |= p.kind == ParamKind::Required;
        // A command with a required parameter has a usage line naming it.
        EXPECT_EQ(has_required, !command.usage_line.empty()) << command.word;
        if (has_required) {
            EXPECT_EQ(command.usage_line.rfind(cat("usage: ", command.word, " "), 0), 0u);
        }
    }
    EXPECT_EQ(words.size(), 47u);
    EXPECT_EQ(listed, 40u);
    EXPECT_NE(find_command("library-list"), nullptr);
    EXPECT_EQ(find_command("HELP"), nullptr);
    EXPECT_EQ(find_command("min"), nullptr);
}

TEST(CommandTable, UsageTextIsThreeExactLines) {
    const std::string text = usage_text("some/path.toml");
    const std::string expected_start =
        "ZAV Core v1.7.7\n"
        "Usage: zavd --config some/path.toml <command>\n"
        "Commands: init, info, validate, node, sync, peers, peers-raw, preflight, wallet-new, wallet-address, "
        "wallet-list, balance, mempool, relay-mempool, send <address> <amount> [fee], ";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    const std::string expected_end =
        ", zns-register <name.zav> [target-address] [fee], explorer-api [bind]\n";
    EXPECT_EQ(text.substr(text.size() - expected_end.size()), expected_end);
    EXPECT_NE(text.find(", mine [blocks] [address], pool-list, "), std::string::npos);
    EXPECT_EQ(text.find("library"), std::string::npos);
}

std::vector<std::string> v(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

TEST(CommandTable, BindingFillsDefaultsAndLeavesNoneAbsent) {
    const auto pool_create = bind_arguments(*find_command("pool-create"), v({"name"}));
    ASSERT_TRUE(pool_create);
    EXPECT_EQ(pool_create->texts,
              (std::vector<std::optional<std::string>>{"name", "0", "8", std::nullopt, "0.00001"}));

    const auto send_yov = bind_arguments(*find_command("send-yov"), v({"a", "1"}));
    ASSERT_TRUE(send_yov);
    EXPECT_EQ(send_yov->text(2), "0.001");
    EXPECT_EQ(send_yov->text(3), "YOV");

    const auto multi = bind_arguments(*find_command("send-multi"), v({"ZAV", "e"}));
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->text(2), "0.00001");
    EXPECT_EQ(multi->text(3), "ZAV");

    // Extra elements are ignored; an empty element counts as present.
    const auto send = bind_arguments(*find_command("send"), v({"a", "", "0.5", "extra"}));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->texts, (std::vector<std::optional<std::string>>{"a", "", "0.5"}));

    const auto explorer = bind_arguments(*find_command("explorer-api"), {});
    ASSERT_TRUE(explorer);
    EXPECT_EQ(explorer->text(0), "127.0.0.1:18765");
}

TEST(CommandTable, MissingRequiredArgumentIsTheUsageLine) {
    const struct {
        const char* word;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"send", v({"A"}), "usage: send <address-or-name.zav> <amount> [fee]"},
        {"pool-mine", {}, "usage: pool-mine <pool-id> [blocks] [miner-address]"},
        {"library-edit", v({"post", "1", "t", "c"}), "usage: library-edit <post|comment> <target-id> <title> <category> <body> [fee]"},
        {"blast-claim", {}, "usage: blast-claim <ZAVBLAST1|txid|vout|code> [claimant-address]"},
    };
    for (const auto& c : cases) {
        const auto bound = bind_arguments(*find_command(c.word), c.args);
        ASSERT_FALSE(bound) << c.word;
        EXPECT_EQ(bound.error().display_chain(), c.message);
    }
}

TEST(CommandTable, BlockCountsAreParsedBeforeTheHandler) {
    const struct {
        const char* word;
        std::vector<std::string> args;
        const char* message;  // nullptr: parses to `blocks`
        std::uint32_t blocks;
    } cases[] = {
        {"mine", {}, nullptr, 1},
        {"mine", v({"0"}), nullptr, 0},
        {"mine", v({"+4294967295"}), nullptr, 4294967295u},
        {"mine", v({"x"}), "invalid digit found in string", 0},
        {"mine", v({" 1"}), "invalid digit found in string", 0},
        {"mine", v({""}), "cannot parse integer from empty string", 0},
        {"mine", v({"4294967296"}), "number too large to fit in target type", 0},
        {"pool-mine", v({"id"}), nullptr, 1},
        {"pool-mine", v({"id", "abc"}), "invalid digit found in string", 0},
    };
    for (const auto& c : cases) {
        const auto bound = bind_arguments(*find_command(c.word), c.args);
        if (c.message == nullptr) {
            ASSERT_TRUE(bound) << c.word << " " << bound.error().display();
            EXPECT_EQ(bound->blocks, c.blocks);
        } else {
            ASSERT_FALSE(bound) << c.word;
            EXPECT_EQ(bound.error().display_chain(), c.message);
        }
    }
}

TEST(CommandTable, DispatchRejectsUnknownWords) {
    const Config config;
    for (const char* word : {"HELP", "hel", "--config=x", "Init"}) {
        const Status status = dispatch_command(config, "c.toml", v({word}));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().display_chain(), cat("unknown command ", word));
    }
}

TEST(Driver, ConfigOptionIsTakenOnceWhereverItStands) {
    const struct {
        std::vector<std::string> args;
        std::string path;
        std::vector<std::string> rest;
    } cases[] = {
        {{}, "config/regtest.toml", {}},
        {v({"--config", "p", "help"}), "p", v({"help"})},
        {v({"help", "--config"}), "config/regtest.toml", v({"help"})},
        {v({"init", "--config", "a", "--config", "b"}), "a", v({"init", "--config", "b"})},
        {v({"send", "x", "1", "--config", "-dash"}), "-dash", v({"send", "x", "1"})},
        {v({"--config=p", "help"}), "config/regtest.toml", v({"--config=p", "help"})},
    };
    for (auto c : cases) {
        const std::string path = take_config_path(c.args);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(c.args, c.rest);
    }
}

}  // namespace
}  // namespace vove
