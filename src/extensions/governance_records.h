#pragma once
// Verified-governance marker records: outputs whose script is an ASCII record
// beginning "VGOV1|" (wallet and pool verification applications, reports,
// moderator applications, votes, moderator decisions), and the field checkers
// that the parser and the governance rules share.
//
// Parsing never fails with a message: an output whose record does not parse
// is an ordinary output. The checkers do return messages; the rules show
// those of the avatar and hash checks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/chain_params.h"
#include "ledger/records.h"
#include "util/error.h"
#include "util/text.h"

namespace vove {

inline constexpr std::string_view kGovernancePrefix = "VGOV1|";

struct GovernanceWallet {
    std::string address;  // trimmed text as written
    std::string display_name;
    std::string avatar_hash;  // trimmed; checked by the rules
    std::string avatar_mime;  // trimmed; checked by the rules
    std::uint32_t avatar_size = 0;
    std::string avatar_reference;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;
    bool operator==(const GovernanceWallet&) const = default;
};

struct GovernancePool {
    Hash32 pool_id{};
    std::string owner;
    std::string display_name;
    std::string avatar_hash;
    std::string avatar_mime;
    std::uint32_t avatar_size = 0;
    std::string avatar_reference;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;
    bool operator==(const GovernancePool&) const = default;
};

struct GovernanceReportAction {
    std::string reporter;
    std::string target_kind;  // lower-cased
    std::string target_id;
    std::string category;
    std::string severity;  // lower-cased
    std::string evidence_hash;
    std::string evidence_reference;
    u128 bond_units = 0;
    bool operator==(const GovernanceReportAction&) const = default;
};

struct GovernanceModApply {
    std::string candidate;
    std::string statement_hash;
    std::string statement_reference;
    u128 bond_units = 0;
    std::uint32_t lock_until = 0;
    bool operator==(const GovernanceModApply&) const = default;
};

struct GovernanceVote {
    std::string voter;
    std::string proposal_kind;  // lower-cased
    std::string proposal_id;
    bool choice = false;  // yes
    u128 lock_units = 0;
    std::uint8_t conviction = 0;
    std::uint32_t lock_until = 0;
    bool operator==(const GovernanceVote&) const = default;
};

struct GovernanceDecision {
    std::string moderator;
    std::string report_id;
    std::string decision;  // lower-cased
    std::uint16_t slash_bps = 0;
    bool operator==(const GovernanceDecision&) const = default;
};

using GovernanceAction = std::variant<GovernanceWallet, GovernancePool, GovernanceReportAction,
                                      GovernanceModApply, GovernanceVote, GovernanceDecision>;

struct GovernanceEntry {
    GovernanceAction action;
    std::size_t output_index = 0;  // among all outputs, from 0
    std::uint64_t output_atoms = 0;
    bool operator==(const GovernanceEntry&) const = default;
};

struct GovernanceAvatar {
    std::string hash;  // 64 lowercase hex digits
    std::string mime;  // "image/png" or "image/webp"
    std::uint32_t size_bytes = 0;
    std::string reference;
    bool operator==(const GovernanceAvatar&) const = default;
};

// The record of one output's script, or none when it is not one.
std::optional<GovernanceAction> parse_governance_marker(std::span<const std::uint8_t> script,
                                                        const ChainParams& params);
// Every governance record among the outputs, in output order.
std::vector<GovernanceEntry> collect_governance_actions(std::span<const TxOut> outputs,
                                                        const ChainParams& params);

// Trimmed printable ASCII without "|", at most `max_bytes` bytes.
Result<std::string> check_text_field(std::string_view text, std::uint64_t max_bytes,
                                     std::string_view field_name);
// Trimmed hex ("" or "-" for empty) of a UTF-8 text that then passes check_text_field.
Result<std::string> parse_hex_text_field(std::string_view text, std::uint64_t max_bytes,
                                         std::string_view field_name);
// 64 hex digits, trimmed, returned lower-cased: else "invalid {name} hash".
Result<std::string> parse_hash_field(std::string_view text, std::string_view field_name);
// The avatar of an application, none when every field is absent ("" or "-", size 0).
Result<std::optional<GovernanceAvatar>> parse_avatar_fields(std::string_view hash,
                                                            std::string_view mime,
                                                            std::uint32_t size,
                                                            std::string_view reference,
                                                            const ChainParams& params);

}  // namespace vove
