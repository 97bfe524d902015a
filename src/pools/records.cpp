#include "pools/records.h"

#include <algorithm>
#include <array>

#include "ledger/address.h"
#include "ledger/encoding.h"
#include "util/text.h"

namespace vove {
namespace {

constexpr std::string_view kCreatePrefix = "POOLCREATE1|";
constexpr std::string_view kTopUpPrefix = "POOLTOPUP1|";
constexpr std::string_view kCommissionPrefix = "POOLCOMMISSION1|";
constexpr std::string_view kRenamePrefix = "POOLRENAME1|";

std::string_view as_text(std::span<const std::uint8_t> script) {
    return {reinterpret_cast<const char*>(script.data()), script.size()};
}

// Prefix, UTF-8, piece count and prefix word, in that order.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> record_pieces(std::string_view text,
                                                             std::string_view prefix) {
    if (!text.starts_with(prefix) || !is_valid_utf8(text)) return std::nullopt;
    auto pieces = split_exact<N>(text, '|');
    if (!pieces || (*pieces)[0] != prefix.substr(0, prefix.size() - 1)) return std::nullopt;
    return pieces;
}

std::optional<Hash32> pool_id_field(std::string_view piece) {
    auto id = parse_hash32(trim_ws(piece));
    if (!id) return std::nullopt;
    return *id;
}

// The trimmed text, when it is an address of this network.
std::optional<std::string> manager_field(std::string_view piece, std::string_view prefix) {
    const std::string_view trimmed = trim_ws(piece);
    if (!parse_network_address(trimmed, prefix)) return std::nullopt;
    return std::string(trimmed);
}

template <UnsignedWord T>
std::optional<T> number_field(std::string_view piece) {
    auto n = parse_unsigned<T>(piece);
    if (!n) return std::nullopt;
    return *n;
}

// The hex is taken as written: no trimming around the digits.
std::optional<std::string> name_field(std::string_view piece, const ChainParams& params) {
    auto bytes = decode_hex(piece);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) return std::nullopt;
    auto name = validate_pool_name(text, params.pools.max_name_chars, params.pools.max_name_bytes);
    if (!name) return std::nullopt;
    return std::move(*name);
}

bool is_forbidden_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool is_zero_width_or_bidi(char32_t c) {
    return (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff;
}

std::optional<PoolCreateAction> parse_create_text(std::string_view text, const ChainParams& params) {
    const auto pieces = record_pieces<5>(text, kCreatePrefix);
    if (!pieces) return std::nullopt;
    const auto& p = *pieces;
    auto name = name_field(p[1], params);
    if (!name) return std::nullopt;
    auto manager = manager_field(p[2], params.network.address_prefix);
    if (!manager) return std::nullopt;
    const auto commission = number_field<std::uint16_t>(p[3]);
    if (!commission) return std::nullopt;
    const auto capacity = number_field<std::uint32_t>(p[4]);
    if (!capacity) return std::nullopt;
    return PoolCreateAction{std::move(*name), std::move(*manager), *commission, *capacity};
}

std::optional<PoolTopUpAction> parse_topup_text(std::string_view text, std::string_view prefix) {
    const auto pieces = record_pieces<4>(text, kTopUpPrefix);
    if (!pieces) return std::nullopt;
    const auto& p = *pieces;
    const auto id = pool_id_field(p[1]);
    if (!id) return std::nullopt;
    auto manager = manager_field(p[2], prefix);
    if (!manager) return std::nullopt;
    const auto extra = number_field<std::uint32_t>(p[3]);
    if (!extra) return std::nullopt;
    return PoolTopUpAction{*id, std::move(*manager), *extra};
}

std::optional<PoolCommissionAction> parse_commission_text(std::string_view text,
                                                          std::string_view prefix) {
    const auto pieces = record_pieces<4>(text, kCommissionPrefix);
    if (!pieces) return std::nullopt;
    const auto& p = *pieces;
    const auto id = pool_id_field(p[1]);
    if (!id) return std::nullopt;
    auto manager = manager_field(p[2], prefix);
    if (!manager) return std::nullopt;
    const auto bps = number_field<std::uint16_t>(p[3]);
    if (!bps) return std::nullopt;
    return PoolCommissionAction{*id, std::move(*manager), *bps};
}

std::optional<PoolRenameAction> parse_rename_text(std::string_view text, const ChainParams& params) {
    const auto pieces = record_pieces<4>(text, kRenamePrefix);
    if (!pieces) return std::nullopt;
    const auto& p = *pieces;
    const auto id = pool_id_field(p[1]);
    if (!id) return std::nullopt;
    auto manager = manager_field(p[2], params.network.address_prefix);
    if (!manager) return std::nullopt;
    auto name = name_field(p[3], params);
    if (!name) return std::nullopt;
    return PoolRenameAction{*id, std::move(*manager), std::move(*name)};
}

template <class Action, class Parse>
std::vector<CollectedPoolAction<Action>> collect_with(std::span<const TxOut> outputs,
                                                      Parse&& parse) {
    std::vector<CollectedPoolAction<Action>> out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (auto action = parse(as_text(outputs[i].script_pubkey)))
            out.push_back({std::move(*action), static_cast<std::uint32_t>(i), outputs[i].value});
    }
    return out;
}

std::string text_hex(const std::string& text) {
    return encode_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

std::optional<PoolAction> parse_pool_marker(std::span<const std::uint8_t> script,
                                            const ChainParams& params) {
    const std::string_view text = as_text(script);
    // Every record begins "POOL"; anything else is settled by one comparison.
    if (!text.starts_with("POOL")) return std::nullopt;
    switch (text.size() > 4 ? text[4] : '\0') {
        case 'C':
            if (auto a = parse_create_text(text, params)) return PoolAction{std::move(*a)};
            if (auto a = parse_commission_text(text, params.network.address_prefix))
                return PoolAction{std::move(*a)};
            return std::nullopt;
        case 'T':
            if (auto a = parse_topup_text(text, params.network.address_prefix))
                return PoolAction{std::move(*a)};
            return std::nullopt;
        case 'R':
            if (auto a = parse_rename_text(text, params)) return PoolAction{std::move(*a)};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<PoolCreateAction> parse_pool_create_marker(std::span<const std::uint8_t> script,
                                                         const ChainParams& params) {
    return parse_create_text(as_text(script), params);
}

std::optional<PoolTopUpAction> parse_pool_topup_marker(std::span<const std::uint8_t> script,
                                                       std::string_view address_prefix) {
    return parse_topup_text(as_text(script), address_prefix);
}

std::optional<PoolCommissionAction> parse_pool_commission_marker(
    std::span<const std::uint8_t> script, std::string_view address_prefix) {
    return parse_commission_text(as_text(script), address_prefix);
}

std::optional<PoolRenameAction> parse_pool_rename_marker(std::span<const std::uint8_t> script,
                                                         const ChainParams& params) {
    return parse_rename_text(as_text(script), params);
}

PoolTxActions collect_pool_tx_actions(std::span<const TxOut> outputs, const ChainParams& params) {
    PoolTxActions out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto action = parse_pool_marker(outputs[i].script_pubkey, params);
        if (!action) continue;
        const auto vout = static_cast<std::uint32_t>(i);
        const std::uint64_t value = outputs[i].value;
        std::visit(
            [&]<class A>(A& a) {
                if constexpr (std::is_same_v<A, PoolCreateAction>)
                    out.creates.push_back({std::move(a), vout, value});
                else if constexpr (std::is_same_v<A, PoolTopUpAction>)
                    out.top_ups.push_back({std::move(a), vout, value});
                else if constexpr (std::is_same_v<A, PoolCommissionAction>)
                    out.commissions.push_back({std::move(a), vout, value});
                else
                    out.renames.push_back({std::move(a), vout, value});
            },
            *action);
    }
    return out;
}

std::size_t collect_pool_actions(std::span<const TxOut> outputs, const ChainParams& params) {
    std::size_t n = 0;
    for (const TxOut& out : outputs) n += parse_pool_marker(out.script_pubkey, params).has_value();
    return n;
}

std::vector<CollectedPoolAction<PoolCreateAction>> collect_pool_create_actions(
    std::span<const TxOut> outputs, const ChainParams& params) {
    return collect_with<PoolCreateAction>(
        outputs, [&](std::string_view t) { return parse_create_text(t, params); });
}

std::vector<CollectedPoolAction<PoolTopUpAction>> collect_pool_topup_actions(
    std::span<const TxOut> outputs, std::string_view address_prefix) {
    return collect_with<PoolTopUpAction>(
        outputs, [&](std::string_view t) { return parse_topup_text(t, address_prefix); });
}

std::vector<CollectedPoolAction<PoolCommissionAction>> collect_pool_commission_actions(
    std::span<const TxOut> outputs, std::string_view address_prefix) {
    return collect_with<PoolCommissionAction>(
        outputs, [&](std::string_view t) { return parse_commission_text(t, address_prefix); });
}

std::vector<CollectedPoolAction<PoolRenameAction>> collect_pool_rename_actions(
    std::span<const TxOut> outputs, const ChainParams& params) {
    return collect_with<PoolRenameAction>(
        outputs, [&](std::string_view t) { return parse_rename_text(t, params); });
}

Result<std::string> validate_pool_name(std::string_view text, std::uint8_t max_chars,
                                       std::uint64_t max_bytes) {
    const std::string_view name = trim_ws(text);
    if (name.empty()) return fail("pool name is empty");
    if (name.size() > max_bytes) return fail(cat("pool name too large; max ", max_bytes, " bytes"));
    // Count and scan in one walk, but the length rule outranks any character
    // rule: remember the first offender and report it only once the count is
    // known to fit.
    std::size_t chars = 0;
    std::optional<std::string_view> offence;
    for (std::size_t i = 0; i < name.size();) {
        const auto cp = decode_utf8_code_point(name.substr(i));
        // Callers pass valid UTF-8; a stray byte counts as one character.
        const char32_t c = cp ? cp->value : 0xfffd;
        i += cp ? cp->length : 1;
        ++chars;
        if (offence) continue;
        if (is_forbidden_control(c))
            offence = "pool name cannot contain control characters";
        else if (is_zero_width_or_bidi(c))
            offence = "pool name cannot contain zero-width or bidi override characters";
    }
    if (chars > max_chars)
        return fail(cat("pool name too long; max ", static_cast<unsigned>(max_chars),
                        " displayed chars"));
    if (offence) return fail(std::string(*offence));
    return std::string(name);
}

Result<std::uint64_t> pool_create_price(const ChainParams& params, std::uint32_t capacity_slots) {
    const PoolsSettings& p = params.pools;
    if (p.capacity_step_slots == 0) return fail(std::string(kPooledMiningDisabled));
    if (capacity_slots < p.base_capacity_slots || capacity_slots > p.max_capacity_slots ||
        (capacity_slots - p.base_capacity_slots) % p.capacity_step_slots != 0)
        return fail("invalid initial pool capacity slots");
    const std::uint64_t steps = (capacity_slots - p.base_capacity_slots) / p.capacity_step_slots;
    std::uint64_t extra = 0;
    std::uint64_t price = 0;
    if (__builtin_mul_overflow(p.capacity_step_atoms, steps, &extra) ||
        __builtin_add_overflow(p.base_create_atoms, extra, &price))
        return fail("pool create price overflow");
    return price;
}

Result<std::uint64_t> amount_paid_to_pool_protocol(std::span<const TxOut> outputs,
                                                   const ChainParams& params) {
    const Address protocol = VOVE_TRY(parse_address(params.pools.protocol_address));
    if (protocol.prefix != params.network.address_prefix) return fail("address prefix mismatch");
    const P2pkhScript script = p2pkh_script_for_hash(protocol.hash160);
    std::uint64_t paid = 0;
    for (const TxOut& out : outputs) {
        if (std::ranges::equal(out.script_pubkey, script)) paid += out.value;
    }
    return paid;
}

std::string pool_create_record(const std::string& name, const std::string& manager,
                               std::uint16_t commission_bps, std::uint32_t capacity_slots) {
    return cat(kCreatePrefix, text_hex(name), "|", manager, "|", commission_bps, "|", capacity_slots);
}

std::string pool_topup_record(const Hash32& pool_id, const std::string& manager,
                              std::uint32_t extra_slots) {
    return cat(kTopUpPrefix, hash_to_hex(pool_id), "|", manager, "|", extra_slots);
}

std::string pool_commission_record(const Hash32& pool_id, const std::string& manager,
                                   std::uint16_t bps) {
    return cat(kCommissionPrefix, hash_to_hex(pool_id), "|", manager, "|", bps);
}

std::string pool_rename_record(const Hash32& pool_id, const std::string& manager,
                               const std::string& name) {
    return cat(kRenamePrefix, hash_to_hex(pool_id), "|", manager, "|", text_hex(name));
}

}  // namespace vove
