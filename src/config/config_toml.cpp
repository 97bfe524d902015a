// Mapping of the parsed TOML document onto Config. toml++ does the parsing;
// which keys are read, in which order, and the messages of a bad value are
// ours. Entries are walked in file order (toml++ keeps tables sorted by key),
// so the first error reported is the first one in the file.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "config/config.h"
#include "util/text.h"

namespace vove {
namespace {

enum class Kind : std::uint8_t { Bool, Str, U8, U16, U32, U64, Usize, StrList };

std::string_view expected_word(Kind kind) {
    switch (kind) {
        case Kind::Bool: return "a boolean";
        case Kind::Str: return "a string";
        case Kind::U8: return "u8";
        case Kind::U16: return "u16";
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::Usize: return "usize";
        case Kind::StrList: return "a sequence";
    }
    return "";
}

std::int64_t kind_max(Kind kind) {
    switch (kind) {
        case Kind::U8: return 0xff;
        case Kind::U16: return 0xffff;
        case Kind::U32: return 0xffffffffll;
        default: return std::numeric_limits<std::int64_t>::max();
    }
}

template <class R>
using Member = std::variant<bool R::*, std::string R::*, std::uint8_t R::*, std::uint16_t R::*,
                            std::uint32_t R::*, std::uint64_t R::*, std::vector<std::string> R::*>;

template <class R>
struct Field {
    std::string_view name;
    Kind kind;
    Member<R> member;
    // The key may be left out; the record's member initialiser (the u32
    // maximum) then stands.
    bool may_be_absent = false;
};

// ---- error text -------------------------------------------------------------

// A string the way the mapping's messages quote it: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string quote_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (u >= 0x10) out += kHex[u >> 4];
                    out += kHex[u & 0xf];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 400> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string out(buf.data(), res.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// What was found, as the "invalid type" message names it.
std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table: return "map";
        case toml::node_type::array: return "sequence";
        case toml::node_type::string: return cat("string ", quote_string(node.as_string()->get()));
        case toml::node_type::integer: return cat("integer `", node.as_integer()->get(), "`");
        case toml::node_type::floating_point:
            return cat("floating point `", format_float(node.as_floating_point()->get()), "`");
        case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        default: {
            std::ostringstream os;
            node.visit([&os](const auto& v) { os << v; });
            return cat("date-time `", os.str(), "`");
        }
    }
}

// Where a value sits: its dotted key path, and the file's text so that an
// error can quote the line it points at.
struct Where {
    std::string_view document;
    std::string path;

    Where key(std::string_view name) const {
        return Where{document, path.empty() ? std::string(name) : cat(path, ".", name)};
    }
    Where index(std::size_t i) const { return Where{document, cat(path, "[", i, "]")}; }
};

// The text of line `line` (counted from 1), trimmed and cut to a readable
// length on a character boundary; empty when the line does not exist.
std::string line_excerpt(std::string_view document, std::uint64_t line) {
    constexpr std::size_t kMaxExcerpt = 80;
    std::size_t start = 0;
    for (std::uint64_t n = 1; n < line; ++n) {
        const std::size_t eol = document.find('\n', start);
        if (eol == std::string_view::npos) return {};
        start = eol + 1;
    }
    std::string_view text = document.substr(start);
    text = trim_ws(text.substr(0, text.find('\n')));
    if (text.size() <= kMaxExcerpt) return std::string(text);
    std::size_t cut = kMaxExcerpt;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    return cat(text.substr(0, cut), "...");
}

// Adds where the fault is: the dotted key, the line and column in the file and
// an excerpt of that line.
Error located(std::string message, const toml::source_region& region, const Where& where) {
    if (!where.path.empty()) message += cat(" for key `", where.path, "`");
    if (region.begin) {
        const auto line = static_cast<std::uint64_t>(region.begin.line);
        message += cat(" at line ", line, ", column ", static_cast<std::uint64_t>(region.begin.column));
        const std::string excerpt = line_excerpt(where.document, line);
        if (!excerpt.empty()) message += cat(" near `", excerpt, "`");
    }
    return Error(std::move(message));
}

std::unexpected<Error> invalid_type(const toml::node& node, std::string_view expected, const Where& where) {
    return fail(located(cat("invalid type: ", describe(node), ", expected ", expected), node.source(), where));
}

// ---- values -----------------------------------------------------------------

Result<std::uint64_t> convert_integer(const toml::node& node, Kind kind, const Where& where) {
    const auto* integer = node.as_integer();
    if (integer == nullptr) return invalid_type(node, expected_word(kind), where);
    const std::int64_t value = integer->get();
    if (value < 0 || value > kind_max(kind)) {
        return fail(located(cat("invalid value: integer `", value, "`, expected ", expected_word(kind)),
                            node.source(), where));
    }
    return static_cast<std::uint64_t>(value);
}

template <class R>
Status convert_into(R& record, const Field<R>& field, const toml::node& node, const Where& where) {
    return std::visit(
        [&](auto member) -> Status {
            using T = std::remove_reference_t<decltype(record.*member)>;
            if constexpr (std::is_same_v<T, bool>) {
                const auto* b = node.as_boolean();
                if (b == nullptr) return invalid_type(node, expected_word(Kind::Bool), where);
                record.*member = b->get();
            } else if constexpr (std::is_same_v<T, std::string>) {
                const auto* s = node.as_string();
                if (s == nullptr) return invalid_type(node, expected_word(Kind::Str), where);
                record.*member = s->get();
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                const auto* arr = node.as_array();
                if (arr == nullptr) return invalid_type(node, expected_word(Kind::StrList), where);
                std::vector<std::string> items;
                items.reserve(arr->size());
                for (std::size_t i = 0; i < arr->size(); ++i) {
                    const toml::node& element = *arr->get(i);
                    const auto* s = element.as_string();
                    if (s == nullptr) {
                        return invalid_type(element, expected_word(Kind::Str), where.index(i));
                    }
                    items.push_back(s->get());
                }
                record.*member = std::move(items);
            } else {
                record.*member = static_cast<T>(VOVE_TRY(convert_integer(node, field.kind, where)));
            }
            return {};
        },
        field.member);
}

// ---- records ----------------------------------------------------------------

struct Entry {
    std::string_view key;
    const toml::node* node;
    toml::source_position position;
};

// A table's entries in the order in which they stand in the file.
std::vector<Entry> entries_in_file_order(const toml::table& table) {
    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (const auto& [key, node] : table) {
        entries.push_back(Entry{key.str(), &node, key.source().begin});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.position.line != b.position.line) return a.position.line < b.position.line;
        return a.position.column < b.position.column;
    });
    return entries;
}

template <class R>
Result<R> read_record(const toml::node& node, std::string_view record_name, std::span<const Field<R>> fields,
                      const Where& where) {
    R record{};
    if (const auto* table = node.as_table()) {
        std::vector<bool> seen(fields.size(), false);
        for (const Entry& entry : entries_in_file_order(*table)) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != entry.key) continue;
                VOVE_CHECK(convert_into(record, fields[i], *entry.node, where.key(entry.key)));
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (seen[i]) continue;
            if (fields[i].may_be_absent) continue;
            return fail(located(cat("missing field `", fields[i].name, "`"), node.source(), where));
        }
        return record;
    }
    if (const auto* array = node.as_array()) {
        std::size_t next = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (next < array->size()) {
                const toml::node& element = *array->get(next);
                VOVE_CHECK(convert_into(record, fields[i], element, where.index(next)));
                ++next;
            } else if (!fields[i].may_be_absent) {
                return fail(located(cat("invalid length ", i, ", expected struct ", record_name, " with ",
                                        fields.size(), fields.size() == 1 ? " element" : " elements"),
                                    node.source(), where));
            }
        }
        return record;
    }
    return invalid_type(node, cat("struct ", record_name), where);
}

#define VOVE_FIELD(R, key, kind) Field<R>{#key, Kind::kind, &R::key}
#define VOVE_FIELD_MAY_BE_ABSENT(R, key) Field<R>{#key, Kind::U32, &R::key, true}

const std::array<Field<NetworkSettings>, 4> kNetworkFields{{
    VOVE_FIELD(NetworkSettings, name, Str),
    VOVE_FIELD(NetworkSettings, magic, Str),
    VOVE_FIELD(NetworkSettings, default_port, U16),
    VOVE_FIELD(NetworkSettings, address_prefix, Str),
}};

const std::array<Field<NodeSettings>, 1> kNodeFields{{
    VOVE_FIELD(NodeSettings, data_dir, Str),
}};

const std::array<Field<P2PSettings>, 11> kP2PFields{{
    VOVE_FIELD(P2PSettings, enabled, Bool),
    VOVE_FIELD(P2PSettings, bind, Str),
    VOVE_FIELD(P2PSettings, advertise_addr, Str),
    VOVE_FIELD(P2PSettings, max_inbound_peers, Usize),
    VOVE_FIELD(P2PSettings, max_outbound_peers, Usize),
    VOVE_FIELD(P2PSettings, max_message_bytes, Usize),
    VOVE_FIELD(P2PSettings, max_blocks_per_message, Usize),
    VOVE_FIELD(P2PSettings, max_peer_errors, U32),
    VOVE_FIELD(P2PSettings, connect_interval_secs, U64),
    VOVE_FIELD(P2PSettings, peer_file, Str),
    VOVE_FIELD(P2PSettings, bootnodes, StrList),
}};

const std::array<Field<RpcSettings>, 3> kRpcFields{{
    VOVE_FIELD(RpcSettings, enabled, Bool),
    VOVE_FIELD(RpcSettings, bind, Str),
    VOVE_FIELD(RpcSettings, auth_token, Str),
}};

const std::array<Field<MempoolSettings>, 2> kMempoolFields{{
    VOVE_FIELD(MempoolSettings, max_transactions, Usize),
    VOVE_FIELD(MempoolSettings, min_relay_fee_atoms, U64),
}};

const std::array<Field<MiningSettings>, 5> kMiningFields{{
    VOVE_FIELD(MiningSettings, enabled, Bool),
    VOVE_FIELD(MiningSettings, threads, Usize),
    VOVE_FIELD(MiningSettings, duty_cycle_percent, U8),
    VOVE_FIELD(MiningSettings, miner_address, Str),
    VOVE_FIELD(MiningSettings, auto_mine_mempool, Bool),
}};

const std::array<Field<WalletSettings>, 1> kWalletFields{{
    VOVE_FIELD(WalletSettings, plaintext_keys_allowed, Bool),
}};

const std::array<Field<ConsensusSettings>, 14> kConsensusFields{{
    VOVE_FIELD(ConsensusSettings, version, U32),
    VOVE_FIELD(ConsensusSettings, max_money_atoms, U64),
    VOVE_FIELD(ConsensusSettings, subsidy_halving_interval, U64),
    VOVE_FIELD(ConsensusSettings, initial_subsidy_atoms, U64),
    VOVE_FIELD(ConsensusSettings, coinbase_maturity, U32),
    VOVE_FIELD(ConsensusSettings, target_spacing_secs, U32),
    VOVE_FIELD(ConsensusSettings, difficulty_adjustment_interval, U32),
    VOVE_FIELD(ConsensusSettings, difficulty_max_adjustment_factor, U32),
    VOVE_FIELD(ConsensusSettings, max_future_time_secs, U32),
    VOVE_FIELD(ConsensusSettings, max_block_transactions, Usize),
    VOVE_FIELD(ConsensusSettings, pow_bits, Str),
    VOVE_FIELD(ConsensusSettings, genesis_time, U32),
    VOVE_FIELD(ConsensusSettings, genesis_bits, Str),
    VOVE_FIELD(ConsensusSettings, genesis_nonce, U32),
}};

const std::array<Field<FeatureSettings>, 2> kFeatureFields{{
    VOVE_FIELD(FeatureSettings, pooled_mining_enabled, Bool),
    VOVE_FIELD(FeatureSettings, yov_native_coin_enabled, Bool),
}};

const std::array<Field<ZnsSettings>, 9> kZnsFields{{
    VOVE_FIELD(ZnsSettings, enabled, Bool),
    VOVE_FIELD(ZnsSettings, activation_height, U32),
    VOVE_FIELD_MAY_BE_ABSENT(ZnsSettings, miner_split_activation_height),
    VOVE_FIELD(ZnsSettings, max_label_chars, U8),
    VOVE_FIELD(ZnsSettings, marker_output_atoms, U64),
    VOVE_FIELD(ZnsSettings, base_registration_atoms, U64),
    VOVE_FIELD(ZnsSettings, price_coefficient_atoms, U64),
    VOVE_FIELD(ZnsSettings, protocol_address, Str),
    VOVE_FIELD(ZnsSettings, protocol_name, Str),
}};

const std::array<Field<YovSettings>, 10> kYovFields{{
    VOVE_FIELD(YovSettings, enabled, Bool),
    VOVE_FIELD(YovSettings, activation_height, U32),
    VOVE_FIELD_MAY_BE_ABSENT(YovSettings, conversion_activation_height),
    VOVE_FIELD(YovSettings, decimals, U8),
    VOVE_FIELD(YovSettings, total_supply_units, Str),
    VOVE_FIELD(YovSettings, protocol_address, Str),
    VOVE_FIELD(YovSettings, marker_output_atoms, U64),
    VOVE_FIELD(YovSettings, default_fee_units, Str),
    VOVE_FIELD(YovSettings, allow_fee_in_yov, Bool),
    VOVE_FIELD(YovSettings, bridge_name, Str),
}};

const std::array<Field<YovSwapSettings>, 8> kYovSwapFields{{
    VOVE_FIELD(YovSwapSettings, enabled, Bool),
    VOVE_FIELD(YovSwapSettings, activation_height, U32),
    VOVE_FIELD(YovSwapSettings, marker_output_atoms, U64),
    VOVE_FIELD(YovSwapSettings, sale_total_units, Str),
    VOVE_FIELD(YovSwapSettings, sale_batch_units, Str),
    VOVE_FIELD(YovSwapSettings, sale_start_price_atoms_per_yov, U64),
    VOVE_FIELD(YovSwapSettings, sale_step_price_atoms_per_yov, U64),
    VOVE_FIELD(YovSwapSettings, protocol_fee_bps, U64),
}};

const std::array<Field<PoolsSettings>, 18> kPoolsFields{{
    VOVE_FIELD(PoolsSettings, enabled, Bool),
    VOVE_FIELD(PoolsSettings, activation_height, U32),
    VOVE_FIELD(PoolsSettings, protocol_name, Str),
    VOVE_FIELD(PoolsSettings, protocol_address, Str),
    VOVE_FIELD(PoolsSettings, max_name_chars, U8),
    VOVE_FIELD(PoolsSettings, max_name_bytes, Usize),
    VOVE_FIELD(PoolsSettings, marker_output_atoms, U64),
    VOVE_FIELD(PoolsSettings, base_create_atoms, U64),
    VOVE_FIELD(PoolsSettings, base_capacity_slots, U32),
    VOVE_FIELD(PoolsSettings, capacity_step_atoms, U64),
    VOVE_FIELD(PoolsSettings, capacity_step_slots, U32),
    VOVE_FIELD(PoolsSettings, max_capacity_slots, U32),
    VOVE_FIELD(PoolsSettings, max_active_pools, U32),
    VOVE_FIELD(PoolsSettings, max_commission_bps, U16),
    VOVE_FIELD(PoolsSettings, share_window_blocks, U32),
    VOVE_FIELD(PoolsSettings, share_target_bits, Str),
    VOVE_FIELD(PoolsSettings, max_share_txs_per_block, Usize),
    VOVE_FIELD(PoolsSettings, share_stale_blocks, U32),
}};

const std::array<Field<LibrarySettings>, 11> kLibraryFields{{
    VOVE_FIELD(LibrarySettings, enabled, Bool),
    VOVE_FIELD(LibrarySettings, activation_height, U32),
    VOVE_FIELD(LibrarySettings, marker_output_atoms, U64),
    VOVE_FIELD(LibrarySettings, base_post_fee_atoms, U64),
    VOVE_FIELD(LibrarySettings, byte_fee_atoms, U64),
    VOVE_FIELD(LibrarySettings, max_title_bytes, Usize),
    VOVE_FIELD(LibrarySettings, max_category_bytes, Usize),
    VOVE_FIELD(LibrarySettings, max_page_bytes, Usize),
    VOVE_FIELD(LibrarySettings, max_pages_per_post, Usize),
    VOVE_FIELD(LibrarySettings, max_comment_bytes, Usize),
    VOVE_FIELD(LibrarySettings, max_comment_depth, Usize),
}};

const std::array<Field<VerifiedGovernanceSettings>, 16> kGovernanceFields{{
    VOVE_FIELD(VerifiedGovernanceSettings, enabled, Bool),
    VOVE_FIELD(VerifiedGovernanceSettings, activation_height, U32),
    VOVE_FIELD(VerifiedGovernanceSettings, marker_output_atoms, U64),
    VOVE_FIELD(VerifiedGovernanceSettings, wallet_bond_units, Str),
    VOVE_FIELD(VerifiedGovernanceSettings, pool_bond_units, Str),
    VOVE_FIELD(VerifiedGovernanceSettings, moderator_bond_units, Str),
    VOVE_FIELD(VerifiedGovernanceSettings, report_bond_units, Str),
    VOVE_FIELD(VerifiedGovernanceSettings, appeal_bond_units, Str),
    VOVE_FIELD(VerifiedGovernanceSettings, min_lock_blocks, U32),
    VOVE_FIELD(VerifiedGovernanceSettings, max_avatar_bytes, U32),
    VOVE_FIELD(VerifiedGovernanceSettings, max_display_name_bytes, Usize),
    VOVE_FIELD(VerifiedGovernanceSettings, max_avatar_ref_bytes, Usize),
    VOVE_FIELD(VerifiedGovernanceSettings, max_evidence_ref_bytes, Usize),
    VOVE_FIELD(VerifiedGovernanceSettings, max_active_reports, Usize),
    VOVE_FIELD(VerifiedGovernanceSettings, appeal_window_blocks, U32),
    VOVE_FIELD(VerifiedGovernanceSettings, max_initial_slash_bps, U16),
}};

#undef VOVE_FIELD
#undef VOVE_FIELD_MAY_BE_ABSENT

// ---- the document -----------------------------------------------------------

struct TableSpec {
    std::string_view name;
    bool required;
    Status (*read)(Config&, const toml::node&, const Where& where);
};

template <class R, std::size_t N>
Status read_table_into(R& out, const toml::node& node, std::string_view record_name,
                       const std::array<Field<R>, N>& fields, const Where& where) {
    out = VOVE_TRY(read_record<R>(node, record_name, std::span<const Field<R>>(fields), where));
    return {};
}

#define VOVE_TABLE(member, record, fields, required)                                                 \
    TableSpec {                                                                                     \
        #member, required, [](Config& c, const toml::node& n, const Where& w) -> Status {          \
            return read_table_into(c.member, n, #record, fields, w);                                \
        }                                                                                           \
    }

const std::array<TableSpec, 15> kTables{{
    VOVE_TABLE(network, NetworkSettings, kNetworkFields, true),
    VOVE_TABLE(node, NodeSettings, kNodeFields, true),
    VOVE_TABLE(p2p, P2PSettings, kP2PFields, true),
    VOVE_TABLE(rpc, RpcSettings, kRpcFields, true),
    VOVE_TABLE(mempool, MempoolSettings, kMempoolFields, true),
    VOVE_TABLE(mining, MiningSettings, kMiningFields, true),
    VOVE_TABLE(wallet, WalletSettings, kWalletFields, true),
    VOVE_TABLE(consensus, ConsensusSettings, kConsensusFields, true),
    VOVE_TABLE(features, FeatureSettings, kFeatureFields, true),
    VOVE_TABLE(zns, ZnsSettings, kZnsFields, true),
    VOVE_TABLE(yov, YovSettings, kYovFields, false),
    VOVE_TABLE(yov_swap, YovSwapSettings, kYovSwapFields, false),
    VOVE_TABLE(pools, PoolsSettings, kPoolsFields, false),
    VOVE_TABLE(library, LibrarySettings, kLibraryFields, false),
    VOVE_TABLE(verified_governance, VerifiedGovernanceSettings, kGovernanceFields, false),
}};

#undef VOVE_TABLE

Result<Config> deserialize_config(const toml::table& root, std::string_view document) {
    const Where top{document, ""};
    Config config;
    std::array<bool, kTables.size()> seen{};
    for (const Entry& entry : entries_in_file_order(root)) {
        for (std::size_t i = 0; i < kTables.size(); ++i) {
            if (kTables[i].name != entry.key) continue;
            VOVE_CHECK(kTables[i].read(config, *entry.node, top.key(entry.key)));
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < kTables.size(); ++i) {
        if (kTables[i].required && !seen[i]) return fail(cat("missing field `", kTables[i].name, "`"));
    }
    if (!seen[10]) config.yov = default_yov_settings();
    if (!seen[11]) config.yov_swap = default_yov_swap_settings();
    if (!seen[12]) config.pools = default_pools_settings();
    if (!seen[13]) config.library = default_library_settings();
    if (!seen[14]) config.verified_governance = default_verified_governance_settings();
    return config;
}

void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_value(std::string& out, const std::string& value) { out += quote_string(value); }
void append_value(std::string& out, const std::vector<std::string>& values) {
    out += '[';
    for (const std::string& value : values) {
        out += quote_string(value);
        out += ',';
    }
    out += ']';
}
template <class T>
    requires std::is_unsigned_v<T>
void append_value(std::string& out, T value) {
    out += std::to_string(static_cast<std::uint64_t>(value));
}

template <class R, std::size_t N>
void append_table(std::string& out, std::string_view table, const R& record,
                  const std::array<Field<R>, N>& fields) {
    for (const Field<R>& field : fields) {
        out += table;
        out += '.';
        out += field.name;
        out += '=';
        std::visit([&](auto member) { append_value(out, record.*member); }, field.member);
        out += '\n';
    }
}

}  // namespace

std::string chain_rules_text(const ChainParams& params) {
    std::string out;
    append_table(out, "network", params.network, kNetworkFields);
    append_table(out, "consensus", params.consensus, kConsensusFields);
    append_table(out, "features", params.features, kFeatureFields);
    append_table(out, "zns", params.zns, kZnsFields);
    append_table(out, "yov", params.yov, kYovFields);
    append_table(out, "yov_swap", params.yov_swap, kYovSwapFields);
    append_table(out, "pools", params.pools, kPoolsFields);
    append_table(out, "library", params.library, kLibraryFields);
    append_table(out, "verified_governance", params.verified_governance, kGovernanceFields);
    return out;
}

Result<Config> parse_config_text(std::string_view text) {
    constexpr std::string_view kBom = "\xef\xbb\xbf";
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(located(std::string(e.description()), e.source(), Where{text, ""}));
    } catch (const std::exception& e) {
        return fail(cat("TOML parse error: ", e.what()));
    }
    return deserialize_config(root, text);
}

}  // namespace vove
