// The configuration: parse_config_text on arbitrary text, then what every
// run does with it (network presets, validation).

#include <array>

#include "config/config.h"
#include "driver.h"

namespace vove::fuzz {

void run_one(std::string_view input) {
    auto parsed = parse_config_text(input);
    if (!parsed) {
        check(!parsed.error().display().empty(), "empty error message");
        return;
    }
    Config config = *parsed;
    apply_network_presets(config);
    Config twice = config;
    apply_network_presets(twice);
    check(twice == config, "network presets are not idempotent");
    auto valid = validate_config(config);
    if (!valid) {
        check(!valid.error().display().empty(), "empty validation message");
        return;
    }
    accepted();
}

namespace {
constexpr std::array<std::string_view, 64> kTokens{
    "[network]", "[node]", "[p2p]", "[rpc]", "[mempool]", "[mining]", "[wallet]", "[consensus]",
    "[features]", "[zns]", "[yov]", "[yov_swap]", "[pools]", "[library]", "[verified_governance]",
    "[[network]]", "name = ", "magic = ", "default_port = ", "address_prefix = ", "data_dir = ",
    "enabled = true", "bind = ", "bootnodes = [", "max_message_bytes = ", "threads = ",
    "duty_cycle_percent = ", "miner_address = ", "pow_bits = ", "genesis_bits = ",
    "max_label_chars = ", "total_supply_units = ", "default_fee_units = ", "decimals = ",
    "share_target_bits = ", "max_commission_bps = ", "activation_height = ",
    "miner_split_activation_height = ", "conversion_activation_height = ", "\"mainnet\"",
    "\"testnet\"", "\"regtest\"", "\"0x1d00ffff\"", "\"0x207fffff\"", "\"zav\"",
    "\"105000000000000000000000000\"", "9223372036854775807", "-9223372036854775808", "0o777",
    "0b101", "1979-05-27T07:32:00Z", "07:32:00", "1979-05-27", "inf", "nan", "1.5e300",
    "{ a = 1 }", "[1, [2]]", "\\U0001F600", "\\u00e9", "true", "false", "= ", "\r\n"};
}  // namespace

std::span<const std::string_view> dictionary() { return kTokens; }

}  // namespace vove::fuzz
