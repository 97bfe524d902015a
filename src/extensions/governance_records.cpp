#include "extensions/governance_records.h"

#include "extensions/record_memo.h"
#include "ledger/address.h"
#include "ledger/encoding.h"

namespace vove {

namespace {

// Reads the fields of one record in order; the first field that fails makes
// the whole record none, so each reader returns an optional.
class FieldReader {
public:
    FieldReader(std::span<const std::string_view> fields, const ChainParams& params)
        : fields_(fields), params_(params) {}

    bool exhausted() const { return next_ == fields_.size(); }

    std::optional<std::string_view> raw() {
        if (next_ >= fields_.size()) return std::nullopt;
        return fields_[next_++];
    }
    std::optional<std::string> address() {
        const auto field = raw();
        if (!field) return std::nullopt;
        const std::string_view trimmed = trim_ws(*field);
        if (!parse_network_address(trimmed, params_.network.address_prefix)) return std::nullopt;
        return std::string(trimmed);
    }
    std::optional<std::string> trimmed() {
        const auto field = raw();
        if (!field) return std::nullopt;
        return std::string(trim_ws(*field));
    }
    std::optional<std::string> text(std::uint64_t max, std::string_view name, bool lower) {
        const auto field = raw();
        if (!field) return std::nullopt;
        auto checked = check_text_field(*field, max, name);
        if (!checked) return std::nullopt;
        return lower ? to_ascii_lower(*checked) : std::move(*checked);
    }
    std::optional<std::string> hex_text(std::uint64_t max, std::string_view name) {
        const auto field = raw();
        if (!field) return std::nullopt;
        auto decoded = parse_hex_text_field(*field, max, name);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }
    // Units, sizes and counts: the standard unsigned parse, untrimmed.
    template <UnsignedWord T>
    std::optional<T> number() {
        const auto field = raw();
        if (!field) return std::nullopt;
        const auto parsed = parse_unsigned<T>(*field);
        if (!parsed) return std::nullopt;
        return *parsed;
    }
    std::optional<bool> choice() {
        const auto field = raw();
        if (!field) return std::nullopt;
        const std::string_view t = trim_ws(*field);
        if (t == "yes" || t == "true" || t == "1") return true;
        if (t == "no" || t == "false" || t == "0") return false;
        return std::nullopt;
    }
    std::optional<Hash32> pool_id() {
        const auto field = raw();
        if (!field) return std::nullopt;
        const auto id = parse_hash32(trim_ws(*field));
        if (!id) return std::nullopt;
        return *id;
    }

private:
    std::span<const std::string_view> fields_;
    std::size_t next_ = 0;
    const ChainParams& params_;
};

// Unwraps one field inside a record reader: a missing or bad field ends it.
#define VOVE_FIELD(var, expr)        \
    auto var##_opt_ = (expr);        \
    if (!var##_opt_) return std::nullopt; \
    auto var = std::move(*var##_opt_)

std::optional<GovernanceAction> read_wallet(FieldReader& r, const VerifiedGovernanceSettings& g) {
    VOVE_FIELD(address, r.address());
    VOVE_FIELD(name, r.hex_text(g.max_display_name_bytes, "display name"));
    VOVE_FIELD(hash, r.trimmed());
    VOVE_FIELD(mime, r.trimmed());
    VOVE_FIELD(size, r.number<std::uint32_t>());
    VOVE_FIELD(reference, r.hex_text(g.max_avatar_ref_bytes, "avatar reference"));
    VOVE_FIELD(bond, r.number<u128>());
    VOVE_FIELD(until, r.number<std::uint32_t>());
    return GovernanceWallet{std::move(address), std::move(name), std::move(hash), std::move(mime),
                            size, std::move(reference), bond, until};
}

std::optional<GovernanceAction> read_pool(FieldReader& r, const VerifiedGovernanceSettings& g) {
    VOVE_FIELD(pool_id, r.pool_id());
    VOVE_FIELD(owner, r.address());
    VOVE_FIELD(name, r.hex_text(g.max_display_name_bytes, "display name"));
    VOVE_FIELD(hash, r.trimmed());
    VOVE_FIELD(mime, r.trimmed());
    VOVE_FIELD(size, r.number<std::uint32_t>());
    VOVE_FIELD(reference, r.hex_text(g.max_avatar_ref_bytes, "avatar reference"));
    VOVE_FIELD(bond, r.number<u128>());
    VOVE_FIELD(until, r.number<std::uint32_t>());
    return GovernancePool{pool_id, std::move(owner), std::move(name), std::move(hash),
                          std::move(mime), size, std::move(reference), bond, until};
}

std::optional<GovernanceAction> read_report(FieldReader& r, const VerifiedGovernanceSettings& g) {
    VOVE_FIELD(reporter, r.address());
    VOVE_FIELD(kind, r.text(32, "target kind", true));
    VOVE_FIELD(target, r.text(96, "target id", false));
    VOVE_FIELD(category, r.text(48, "report category", false));
    VOVE_FIELD(severity, r.text(16, "report severity", true));
    VOVE_FIELD(hash, r.trimmed());
    VOVE_FIELD(reference, r.hex_text(g.max_evidence_ref_bytes, "evidence reference"));
    VOVE_FIELD(bond, r.number<u128>());
    return GovernanceReportAction{std::move(reporter), std::move(kind),     std::move(target),
                                  std::move(category), std::move(severity), std::move(hash),
                                  std::move(reference), bond};
}

std::optional<GovernanceAction> read_mod_apply(FieldReader& r,
                                               const VerifiedGovernanceSettings& g) {
    VOVE_FIELD(candidate, r.address());
    VOVE_FIELD(hash, r.trimmed());
    VOVE_FIELD(reference, r.hex_text(g.max_evidence_ref_bytes, "statement reference"));
    VOVE_FIELD(bond, r.number<u128>());
    VOVE_FIELD(until, r.number<std::uint32_t>());
    return GovernanceModApply{std::move(candidate), std::move(hash), std::move(reference), bond,
                              until};
}

std::optional<GovernanceAction> read_vote(FieldReader& r, const VerifiedGovernanceSettings&) {
    VOVE_FIELD(voter, r.address());
    VOVE_FIELD(kind, r.text(32, "proposal kind", true));
    VOVE_FIELD(id, r.text(96, "proposal id", false));
    VOVE_FIELD(choice, r.choice());
    VOVE_FIELD(lock, r.number<u128>());
    VOVE_FIELD(conviction, r.number<std::uint8_t>());
    VOVE_FIELD(until, r.number<std::uint32_t>());
    return GovernanceVote{std::move(voter), std::move(kind), std::move(id), choice, lock,
                          conviction, until};
}

std::optional<GovernanceAction> read_decision(FieldReader& r, const VerifiedGovernanceSettings&) {
    VOVE_FIELD(moderator, r.address());
    VOVE_FIELD(report, r.text(96, "report id", false));
    VOVE_FIELD(decision, r.text(32, "decision", true));
    VOVE_FIELD(slash, r.number<std::uint16_t>());
    return GovernanceDecision{std::move(moderator), std::move(report), std::move(decision), slash};
}

#undef VOVE_FIELD

bool is_absent(std::string_view text) { return text.empty() || text == "-"; }

}  // namespace

std::optional<GovernanceAction> parse_governance_marker(std::span<const std::uint8_t> script,
                                                        const ChainParams& params) {
    const std::string_view text(reinterpret_cast<const char*>(script.data()), script.size());
    if (!text.starts_with(kGovernancePrefix) || !is_valid_utf8(text)) return std::nullopt;
    const auto fields = split_fields(text, '|');
    const std::string_view word = fields[1];
    FieldReader reader(std::span<const std::string_view>(fields).subspan(2), params);
    const auto& g = params.verified_governance;
    std::optional<GovernanceAction> action;
    if (word == "wallet") action = read_wallet(reader, g);
    else if (word == "pool") action = read_pool(reader, g);
    else if (word == "report") action = read_report(reader, g);
    else if (word == "mod_apply") action = read_mod_apply(reader, g);
    else if (word == "vote") action = read_vote(reader, g);
    else if (word == "decision") action = read_decision(reader, g);
    if (!action || !reader.exhausted()) return std::nullopt;
    return action;
}

std::vector<GovernanceEntry> collect_governance_actions(std::span<const TxOut> outputs,
                                                        const ChainParams& params) {
    thread_local RecordMemo<std::optional<GovernanceAction>, VerifiedGovernanceSettings> memo;
    std::vector<GovernanceEntry> entries;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& script = outputs[i].script_pubkey;
        // Most outputs are payments: skip them before any parsing.
        if (script.size() < kGovernancePrefix.size() || script[0] != 'V') continue;
        auto action = memo.get(script, params.network, params.verified_governance,
                               [&](std::span<const std::uint8_t> bytes) { return parse_governance_marker(bytes, params); });
        if (action) entries.push_back(GovernanceEntry{std::move(*action), i, outputs[i].value});
    }
    return entries;
}

Result<std::string> check_text_field(std::string_view text, std::uint64_t max_bytes,
                                     std::string_view field_name) {
    const std::string_view t = trim_ws(text);
    if (t.size() > max_bytes) return fail(cat(field_name, " too long; max ", max_bytes, " bytes"));
    for (const char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7e) return fail(cat(field_name, " must be printable ASCII in v1"));
    }
    if (t.find('|') != std::string_view::npos)
        return fail(cat(field_name, " cannot contain pipe characters"));
    return std::string(t);
}

Result<std::string> parse_hex_text_field(std::string_view text, std::uint64_t max_bytes,
                                         std::string_view field_name) {
    const std::string_view t = trim_ws(text);
    if (is_absent(t)) return std::string();
    const auto bytes = decode_hex(t);
    if (!bytes) return fail(cat(field_name, " must be hex encoded"));
    if (bytes->size() > max_bytes) return fail(cat(field_name, " too long; max ", max_bytes, " bytes"));
    const std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(decoded)) return fail(cat(field_name, " must be UTF-8"));
    return check_text_field(decoded, max_bytes, field_name);
}

Result<std::string> parse_hash_field(std::string_view text, std::string_view field_name) {
    std::string hash = to_ascii_lower(trim_ws(text));
    bool ok = hash.size() == 64;
    for (const char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return fail(cat("invalid ", field_name, " hash"));
    return hash;
}

Result<std::optional<GovernanceAvatar>> parse_avatar_fields(std::string_view hash,
                                                            std::string_view mime,
                                                            std::uint32_t size,
                                                            std::string_view reference,
                                                            const ChainParams& params) {
    const std::string_view h = trim_ws(hash);
    const std::string m = to_ascii_lower(trim_ws(mime));
    const std::string_view ref = trim_ws(reference);
    if (is_absent(h)) {
        if (!is_absent(m)) return fail("avatar mime supplied without avatar hash");
        if (size != 0) return fail("avatar size supplied without avatar hash");
        if (!is_absent(ref)) return fail("avatar reference supplied without avatar hash");
        return std::optional<GovernanceAvatar>();
    }
    auto checked_hash = VOVE_TRY(parse_hash_field(h, "avatar"));
    if (m != "image/png" && m != "image/webp")
        return fail("avatar mime must be image/png or image/webp");
    const auto max = params.verified_governance.max_avatar_bytes;
    if (size == 0 || size > max) return fail(cat("avatar size must be 1..", max, " bytes"));
    auto checked_ref =
        VOVE_TRY(check_text_field(ref, params.verified_governance.max_avatar_ref_bytes,
                                  "avatar reference"));
    return std::optional<GovernanceAvatar>(
        GovernanceAvatar{std::move(checked_hash), m, size, std::move(checked_ref)});
}

}  // namespace vove
