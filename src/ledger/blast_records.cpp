#include "ledger/blast_records.h"

#include <vector>

#include "ledger/encoding.h"
#include "ledger/hash.h"

namespace vove {
namespace {

constexpr std::string_view kRecordPrefix = "BLAST1|";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hash_text(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!is_hex_digit(c)) return false;
    return true;
}

// The record's fields split on "|", when the script is a UTF-8 text that
// begins with the record prefix.
std::optional<std::vector<std::string_view>> record_fields(std::span<const std::uint8_t> script) {
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (text.size() < kRecordPrefix.size() || !text.starts_with(kRecordPrefix)) return std::nullopt;
    if (to_valid_utf8(text) != text) return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            fields.push_back(text.substr(start));
            break;
        }
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return fields;
}

}  // namespace

Result<std::string> blast_code_hash(std::string_view code) {
    const std::string_view t = trim_ws(code);
    if (t.size() < 12 || t.size() > 128) return fail("Rurud code must be 12..128 characters");
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return fail("Rurud code may contain only letters, digits, '-' and '_'");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(t.data());
    return hash_to_hex(sha256(std::span<const std::uint8_t>(bytes, t.size())));
}

std::optional<BlastVault> parse_blast_vault_marker(std::span<const std::uint8_t> script,
                                                   std::string_view address_prefix) {
    const auto fields = record_fields(script);
    if (!fields || fields->size() != 7) return std::nullopt;
    const auto& f = *fields;
    if (f[0] != "BLAST1" || f[1] != "vault") return std::nullopt;
    BlastVault vault;
    vault.asset = to_ascii_upper(trim_ws(f[2]));
    if (vault.asset != "ZAV" && vault.asset != "YOV") return std::nullopt;
    const std::string_view address = trim_ws(f[3]);
    if (!parse_network_address(address, address_prefix)) return std::nullopt;
    vault.address = std::string(address);
    vault.code_hash = to_ascii_lower(trim_ws(f[4]));
    if (!is_hash_text(vault.code_hash)) return std::nullopt;
    const auto per_claim = parse_unsigned<u128>(f[5]);
    const auto remaining = parse_unsigned<std::uint32_t>(f[6]);
    if (!per_claim || !remaining || *per_claim == 0 || *remaining == 0) return std::nullopt;
    vault.per_claim = *per_claim;
    vault.remaining_claims = *remaining;
    return vault;
}

std::optional<BlastClaim> parse_blast_claim_marker(std::span<const std::uint8_t> script,
                                                   std::string_view address_prefix) {
    const auto fields = record_fields(script);
    if (!fields || fields->size() != 4) return std::nullopt;
    const auto& f = *fields;
    if (f[0] != "BLAST1" || f[1] != "claim") return std::nullopt;
    auto claimant = parse_network_address(trim_ws(f[2]), address_prefix);
    if (!claimant) return std::nullopt;
    const std::string_view code = trim_ws(f[3]);
    if (!blast_code_hash(code)) return std::nullopt;
    return BlastClaim{std::move(*claimant), std::string(code)};
}

Result<std::string> build_blast_vault_marker(std::string_view asset, const Address& creator,
                                             std::string_view code_hash, u128 per_claim,
                                             std::uint32_t remaining_claims) {
    const std::string upper = to_ascii_upper(trim_ws(asset));
    if (upper != "ZAV" && upper != "YOV") return fail("Rurud asset must be ZAV or YOV");
    if (!is_hash_text(code_hash)) return fail("invalid Rurud code hash");
    if (per_claim == 0) return fail("Rurud per-claim amount must be non-zero");
    if (remaining_claims < 1 || remaining_claims > 256) return fail("Rurud remaining claims must be 1..256");
    return cat("BLAST1|vault|", upper, "|", format_address(creator), "|", to_ascii_lower(code_hash), "|",
               per_claim, "|", remaining_claims);
}

Result<std::string> format_blast_claim_code(const Hash32& vault_txid, std::string_view code) {
    VOVE_TRY(blast_code_hash(code));
    return cat("ZAVBLAST1|", hash_to_hex(vault_txid), "|0|", trim_ws(code));
}

}  // namespace vove
