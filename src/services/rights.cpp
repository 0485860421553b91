/*
 * Stores contributors, rights shares and clearances for a project, and audits share, approval and
 * clearance-status changes. Every percentage goes through stored_percentage before any row is
 * written, so a refused value leaves neither a row nor an audit event. validate_rights_shares
 * reads the shares of each type and adds them up as doubles. It rounds the total to three decimals
 * and compares it with 100 within PERCENTAGE_TOLERANCE. Audit texts name enum values by their
 * stored text, and clearance descriptions are shortened with utf8_prefix.
 */
#include "services/rights.hpp"

#include <cmath>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::rights {

using models::Clearance;
using models::ClearanceStatus;
using models::Contributor;
using models::RightsShare;
using models::RightsShareType;

namespace {

using audit::about;

// The percentage as its column (NUMERIC(6, 3)) keeps it; a value the column cannot hold is refused.
Decimal stored_percentage(double percentage) {
    // NaN and infinities are refused first, since they have no decimal form.
    if (!std::isfinite(percentage)) throw ValueError("The percentage must be a finite number.");
    // Magnitudes of 1000 or more are refused outright. fits(6, 3) then catches values just below
    // 1000 whose three-decimal form no longer fits six digits.
    if (std::fabs(percentage) >= 1000 || !Decimal::from_double(percentage, 3).fits(6, 3))
        throw ValueError("The percentage must be between -999.999 and 999.999.");
    return Decimal::from_double(percentage, 3);
}

// Raises only an ASCII lowercase first letter, so a label "master" becomes "Master".
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

// Counts lead bytes. At the lead byte of character count + 1 it cuts there. "héllo" with count 2
// returns "hé": the three bytes before the second 'l'. Text with count or fewer characters comes
// back whole, and a count of 0 gives an empty string for any non-empty text.
std::string utf8_prefix(const std::string& text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

// Copies the fields unchanged; nothing is checked or audited.
Contributor add_contributor(db::Session& session, const Uuid& project_id, const ContributorFields& fields) {
    Contributor c;
    c.project_id = project_id;
    c.name = fields.name;
    c.role = fields.role;
    c.email = fields.email;
    c.pro_affiliation = fields.pro_affiliation;
    c.ipi_number = fields.ipi_number;
    c.approved = fields.approved;
    c.notes = fields.notes;
    db::insert(session, c);
    return c;
}

RightsShare add_rights_share(db::Session& session, const Uuid& project_id, const RightsShareFields& fields,
                             const std::optional<Uuid>& user_id) {
    RightsShare share;
    share.project_id = project_id;
    share.contributor_id = fields.contributor_id;
    share.holder_name = fields.holder_name;
    share.share_type = fields.share_type;
    share.percentage = stored_percentage(fields.percentage);
    share.confirmed = fields.confirmed;
    share.notes = fields.notes;
    db::insert(session, share);
    // The message shows the percentage as the caller gave it, not its three-decimal stored form.
    audit::log_event(session, "rights.share_added",
                     "Added " + db::value_str(share.share_type) + " share for '" + share.holder_name +
                         "': " + json_out::format_double(fields.percentage) + "%.",
                     about(user_id, "RightsShare", share.id));
    return share;
}

RightsShare& update_rights_share_percentage(db::Session& session, RightsShare& share, double new_percentage,
                                            const std::optional<Uuid>& user_id) {
    // Validated before the share is touched, so a refused value leaves the share and the row as
    // they were.
    Decimal value = stored_percentage(new_percentage);
    // The old value is captured before it is overwritten, with three decimals, for the audit text.
    std::string old_text = share.percentage.rescaled(3).to_string();
    share.percentage = value;
    db::update(session, share);
    audit::log_event(session, "rights.share_percentage_changed",
                     "'" + share.holder_name + "' " + db::value_str(share.share_type) + " share changed from " +
                         old_text + "% to " + json_out::format_double(new_percentage) + "% (explicit edit).",
                     about(user_id, "RightsShare", share.id));
    return share;
}

std::vector<RightsShareValidation> validate_rights_shares(db::Session& session, const Uuid& project_id) {
    std::vector<RightsShareValidation> out;
    // Fixed order: master, then composition.
    for (RightsShareType type : {RightsShareType::MASTER, RightsShareType::COMPOSITION}) {
        auto shares = db::select<RightsShare>(session, "WHERE project_id = ? AND share_type = ?", project_id, type);
        // A type with no shares gets no report, so a project without shares yields an empty list.
        if (shares.empty()) continue;
        double sum = 0.0;
        bool all_confirmed = true;
        for (const auto& s : shares) {
            sum += s.percentage.to_double();
            all_confirmed = all_confirmed && s.confirmed;
        }
        RightsShareValidation v;
        v.share_type = type;
        // Rounding to three decimals removes float drift from the sum. For example, 33.333 +
        // 33.333 + 33.334 becomes exactly 100.
        v.total_percentage = Decimal::from_double(sum, 3).to_double();
        v.is_exactly_100 = std::fabs(v.total_percentage - 100.0) <= PERCENTAGE_TOLERANCE;
        v.all_confirmed = all_confirmed;
        std::string label = capitalized(db::value_str(type));
        // A wrong total takes precedence; the unconfirmed warning appears only when the total
        // counts as 100.
        if (!v.is_exactly_100)
            v.warning = label + " shares total " + json_out::format_double(v.total_percentage) + "%, not 100%.";
        else if (!all_confirmed)
            v.warning = label + " shares total 100% but are not all confirmed.";
        out.push_back(std::move(v));
    }
    return out;
}

Clearance add_clearance(db::Session& session, const Uuid& project_id, const ClearanceFields& fields) {
    Clearance c;
    c.project_id = project_id;
    c.clearance_type = fields.clearance_type;
    c.description = fields.description;
    // The status starts as unresolved whatever the caller wants; resolved_at is left unset.
    c.status = ClearanceStatus::UNRESOLVED;
    c.rights_holder_contact = fields.rights_holder_contact;
    c.notes = fields.notes;
    db::insert(session, c);
    return c;
}

Clearance& resolve_clearance(db::Session& session, Clearance& clearance, ClearanceStatus status,
                             const std::optional<Uuid>& user_id) {
    clearance.status = status;
    // Stamped on every call, also when the status set is unresolved.
    clearance.resolved_at = utcnow();
    db::update(session, clearance);
    audit::log_event(session, "rights.clearance_resolved",
                     "Clearance '" + utf8_prefix(clearance.description, 60) + "' marked " + db::value_str(status) + ".",
                     about(user_id, "Clearance", clearance.id));
    return clearance;
}

Contributor& approve_contributor(db::Session& session, Contributor& contributor, const std::optional<Uuid>& user_id) {
    // Set and audited on every call, also when already approved.
    contributor.approved = true;
    db::update(session, contributor);
    audit::log_event(session, "rights.contributor_approved", "Contributor '" + contributor.name + "' approved.",
                     about(user_id, "Contributor", contributor.id));
    return contributor;
}

RightsShare& set_rights_share_confirmed(db::Session& session, RightsShare& share, bool confirmed) {
    share.confirmed = confirmed;
    db::update(session, share);
    return share;
}

}  // namespace corvalane::services::rights
