#include "main/command_table.h"

#include <cstdio>
#include <iostream>

#include "assets/commands/commands.h"
#include "commands/node_commands.h"
#include "config/config.h"
#include "explorer/commands.h"
#include "extensions/commands/commands.h"
#include "lib/features.h"
#include "mining/commands.h"
#include "p2p/node/node.h"
#include "pools/commands/commands.h"
#include "sync/commands.h"
#include "sync/peer_node_services.h"
#include "util/text.h"
#include "wallet/commands.h"
#include "wallet/zns_register.h"

namespace vove {
namespace {

constexpr std::string_view kVersionBanner = "ZAV Core v1.7.7";

// Usage-text order; the library commands work but are not listed.
const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> commands{
        {"init", "init", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_init(c); }},
        {"info", "info", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_info(c); }},
        {"validate", "validate", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_validate(c); }},
        {"node", "node", "", {},
         [](const Config& c, const BoundArgs&) { return run_p2p_node(c); }},
        {"sync", "sync", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_sync(c); }},
        {"peers", "peers", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_peers(c); }},
        {"peers-raw", "peers-raw", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_peers_raw(c); }},
        {"preflight", "preflight", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_preflight(c); }},
        {"wallet-new", "wallet-new", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_wallet_new(c); }},
        {"wallet-address", "wallet-address", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_wallet_address(c); }},
        {"wallet-list", "wallet-list", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_wallet_list(c); }},
        {"balance", "balance", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_balance(c); }},
        {"mempool", "mempool", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_mempool(c); }},
        {"relay-mempool", "relay-mempool", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_relay_mempool(c); }},
        {"send", "send <address> <amount> [fee]", "usage: send <address-or-name.zav> <amount> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_send(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
        {"send-yov", "send-yov <address> <amount_yov> [fee] [YOV|ZAV]", "usage: send-yov <address-or-name.zav> <amount_yov> [fee] [fee_asset=YOV|ZAV]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.001"}, {ParamKind::Defaulted, "YOV"}},
         [](const Config& c, const BoundArgs& a) { return cmd_send_yov(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3)); }},
        {"send-multi", "send-multi <ZAV|YOV> <addr:amount,...> [fee] [YOV|ZAV]", "usage: send-multi <asset=ZAV|YOV> <entries addr:amount,...> [fee] [fee_asset=YOV|ZAV]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}, {ParamKind::Defaulted, "ZAV"}},
         [](const Config& c, const BoundArgs& a) { return cmd_send_multi(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3)); }},
        {"blast-create", "blast-create <total_zav> <per_claim_zav> <max_claims> [private_code] [fee]", "usage: blast-create <total_zav> <per_claim_zav> <max_claims> [private_code] [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Absent}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_blast_create(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.maybe(3), a.text(4)); }},
        {"blast-claim", "blast-claim <ZAVBLAST1|txid|vout|code> [claimant-address]", "usage: blast-claim <ZAVBLAST1|txid|vout|code> [claimant-address]", {{ParamKind::Required}, {ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_blast_claim(c, peer_node_services(), a.text(0), a.maybe(1)); }},
        {"convert-yov-token", "convert-yov-token <matrix-address> <amount_yov> [fee] [YOV|ZAV]", "usage: convert-yov-token <matrix-address> <amount_yov> [fee] [fee_asset=YOV|ZAV]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.001"}, {ParamKind::Defaulted, "YOV"}},
         [](const Config& c, const BoundArgs& a) { return cmd_convert_yov_to_token(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3)); }},
        {"yov-balance", "yov-balance [address]", "", {{ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_yov_balance(c, a.maybe(0)); }},
        {"yov-sale-list", "yov-sale-list", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_yov_sale_list(c); }},
        {"buy-yov", "buy-yov <listing-id> <amount_yov> [fee]", "usage: buy-yov <listing-id> <amount_yov> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_buy_yov(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
        {"zav-yov-infusion", "zav-yov-infusion", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_infusion_status(c); }},
        {"infuse-yov-zav", "infuse-yov-zav <amount_yov> [fee]", "usage: infuse-yov-zav <amount_yov> [fee]", {{ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_infuse_yov_into_zav(c, peer_node_services(), a.text(0), a.text(1)); }},
        {"melt-zav-yov", "melt-zav-yov <amount_zav> [fee] [min_yov]", "usage: melt-zav-yov <amount_zav> [fee] [min_yov]", {{ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}, {ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_melt_zav_for_yov(c, peer_node_services(), a.text(0), a.text(1), a.maybe(2)); }},
        {"mine", "mine [blocks] [address]", "", {{ParamKind::BlockCount, "1"}, {ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_mine(c, peer_node_services(), a.blocks, a.maybe(1)); }},
        {"pool-list", "pool-list", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_pool_list(c); }},
        {"pool-info", "pool-info <pool-id>", "usage: pool-info <pool-id>", {{ParamKind::Required}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_info(c, a.text(0)); }},
        {"pool-create", "pool-create <name> [commission_bps] [capacity_slots] [manager-address] [fee]", "usage: pool-create <name> [commission_bps] [capacity_slots] [manager-address] [fee]", {{ParamKind::Required}, {ParamKind::Defaulted, "0"}, {ParamKind::Defaulted, "8"}, {ParamKind::Absent}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_create(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.maybe(3), a.text(4)); }},
        {"pool-top-up", "pool-top-up <pool-id> <extra_capacity_slots> [fee]", "usage: pool-top-up <pool-id> <extra_capacity_slots> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_top_up(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
        {"pool-set-commission", "pool-set-commission <pool-id> <new_commission_bps> [fee]", "usage: pool-set-commission <pool-id> <new_commission_bps> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_set_commission(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
        {"pool-rename", "pool-rename <pool-id> <new-name> [fee]", "usage: pool-rename <pool-id> <new-name> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_rename(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
        {"pool-join", "pool-join <pool-id> [miner-address]", "usage: pool-join <pool-id> [miner-address]", {{ParamKind::Required}, {ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_join(c, peer_node_services(), a.text(0), a.maybe(1)); }},
        {"pool-mine", "pool-mine <pool-id> [blocks] [miner-address]", "usage: pool-mine <pool-id> [blocks] [miner-address]", {{ParamKind::Required}, {ParamKind::BlockCount, "1"}, {ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_pool_mine(c, peer_node_services(), a.text(0), a.blocks, a.maybe(2)); }},
        {"zns-resolve", "zns-resolve <name.zav>", "usage: zns-resolve <name.zav>", {{ParamKind::Required}},
         [](const Config& c, const BoundArgs& a) { return cmd_zns_resolve(c, feature_hooks(), a.text(0)); }},
        {"zns-price", "zns-price <name.zav>", "usage: zns-price <name.zav>", {{ParamKind::Required}},
         [](const Config& c, const BoundArgs& a) { return cmd_zns_price(c, a.text(0)); }},
        {"zns-list", "zns-list [address]", "", {{ParamKind::Absent}},
         [](const Config& c, const BoundArgs& a) { return cmd_zns_list(c, feature_hooks(), a.maybe(0)); }},
        {"zns-register", "zns-register <name.zav> [target-address] [fee]", "usage: zns-register <name.zav> [target-address] [fee]", {{ParamKind::Required}, {ParamKind::Absent}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_zns_register(c, peer_node_services(), a.text(0), a.maybe(1), a.text(2)); }},
        {"explorer-api", "explorer-api [bind]", "", {{ParamKind::Defaulted, "127.0.0.1:18765"}},
         [](const Config& c, const BoundArgs& a) { return run_explorer_server(c, a.text(0)); }},
        {"library-create", "", "usage: library-create <title> <category> <body> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_create(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3)); }},
        {"library-list", "", "", {},
         [](const Config& c, const BoundArgs&) { return cmd_library_list(c); }},
        {"library-read", "", "usage: library-read <post-id>", {{ParamKind::Required}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_read(c, a.text(0)); }},
        {"library-comment", "", "usage: library-comment <post-id> <body> [parent-comment-id|-] [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Absent}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_comment(c, peer_node_services(), a.text(0), a.text(1), a.maybe(2), a.text(3)); }},
        {"library-vote", "", "usage: library-vote <post|comment> <target-id> <up|down> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_vote(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3)); }},
        {"library-edit", "", "usage: library-edit <post|comment> <target-id> <title> <category> <body> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_edit(c, peer_node_services(), a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5)); }},
        {"library-delete", "", "usage: library-delete <post|comment> <target-id> [fee]", {{ParamKind::Required}, {ParamKind::Required}, {ParamKind::Defaulted, "0.00001"}},
         [](const Config& c, const BoundArgs& a) { return cmd_library_delete(c, peer_node_services(), a.text(0), a.text(1), a.text(2)); }},
    };
    return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view word) {
    for (const CommandSpec& command : table()) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

Result<BoundArgs> bind_arguments(const CommandSpec& command, std::span<const std::string> args) {
    BoundArgs bound;
    bound.texts.reserve(command.params.size());
    for (std::size_t i = 0; i < command.params.size(); ++i) {
        const ParamSpec& param = command.params[i];
        if (i < args.size()) {
            bound.texts.emplace_back(args[i]);
        } else if (param.kind == ParamKind::Required) {
            return fail(std::string(command.usage_line));
        } else if (param.kind == ParamKind::Absent) {
            bound.texts.emplace_back(std::nullopt);
        } else {
            bound.texts.emplace_back(std::string(param.default_text));
        }
        if (param.kind == ParamKind::BlockCount) {
            bound.blocks = VOVE_TRY(parse_unsigned<std::uint32_t>(*bound.texts.back(), 10));
        }
    }
    return bound;
}

std::string usage_text(std::string_view config_path) {
    std::string out = cat(kVersionBanner, "\n", "Usage: zavd --config ", config_path, " <command>\n", "Commands: ");
    bool first = true;
    for (const CommandSpec& command : table()) {
        if (command.usage_entry.empty()) continue;
        if (!first) out += ", ";
        out += command.usage_entry;
        first = false;
    }
    out += "\n";
    return out;
}

void print_usage(std::string_view config_path) {
    std::cout << usage_text(config_path);
    std::cout.flush();
}

Status dispatch_command(const Config& config, std::string_view config_path, std::span<const std::string> args) {
    if (args.empty() || args[0] == "help" || args[0] == "--help") {
        print_usage(config_path);
        return {};
    }
    const CommandSpec* command = find_command(args[0]);
    if (command == nullptr) return fail(cat("unknown command ", args[0]));
    const BoundArgs bound = VOVE_TRY(bind_arguments(*command, args.subspan(1)));
    return command->run(config, bound);
}

}  // namespace vove
