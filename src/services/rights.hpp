#pragma once
// Contributors, rights shares and clearances of a project. A stored percentage changes only by
// an explicit, audited edit; the validation of share totals only reports.
#include <optional>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "models/enums.hpp"
#include "models/rights.hpp"

namespace corvalane::services::rights {

// How far a total may lie from 100 percentage points and still count as 100.
inline constexpr double PERCENTAGE_TOLERANCE = 0.01;

struct RightsShareValidation {
    models::RightsShareType share_type{};
    double total_percentage = 0.0;  // rounded to three decimals
    bool is_exactly_100 = false;
    bool all_confirmed = false;
    std::optional<std::string> warning;
};

struct ContributorFields {
    std::string name;
    models::ContributorRole role{};
    std::optional<std::string> email;
    std::optional<std::string> pro_affiliation;
    std::optional<std::string> ipi_number;
    bool approved = false;
    std::optional<std::string> notes;
};

struct RightsShareFields {
    std::string holder_name;
    models::RightsShareType share_type{};
    double percentage = 0.0;  // stored with three decimals
    bool confirmed = false;
    std::optional<Uuid> contributor_id;
    std::optional<std::string> notes;
};

struct ClearanceFields {
    models::ClearanceType clearance_type{};
    std::string description;
    std::optional<std::string> rights_holder_contact;
    std::optional<std::string> notes;
};

// Stores the contributor as given; not audited.
models::Contributor add_contributor(db::Session& session, const Uuid& project_id, const ContributorFields& fields);

// Stores the share as given (no range check, no trimming) and writes "rights.share_added".
// A percentage that is not a finite number, or too large for the column, raises ValueError.
models::RightsShare add_rights_share(db::Session& session, const Uuid& project_id, const RightsShareFields& fields,
                                     const std::optional<Uuid>& user_id = std::nullopt);

// The one operation that changes a stored percentage; writes "rights.share_percentage_changed"
// on every call, also when the value stays the same.
models::RightsShare& update_rights_share_percentage(db::Session& session, models::RightsShare& share,
                                                    double new_percentage,
                                                    const std::optional<Uuid>& user_id = std::nullopt);

// One report per share type present, master before composition; reads only.
std::vector<RightsShareValidation> validate_rights_shares(db::Session& session, const Uuid& project_id);

// Sets the contributor's approved flag and writes "rights.contributor_approved".
models::Contributor& approve_contributor(db::Session& session, models::Contributor& contributor,
                                         const std::optional<Uuid>& user_id = std::nullopt);

// Sets a share's confirmed flag; this change has no audit event of its own.
models::RightsShare& set_rights_share_confirmed(db::Session& session, models::RightsShare& share, bool confirmed);

// Stores the clearance with the status "unresolved"; not audited.
models::Clearance add_clearance(db::Session& session, const Uuid& project_id, const ClearanceFields& fields);

// Sets the status (any of the four), stamps resolved_at and writes "rights.clearance_resolved".
models::Clearance& resolve_clearance(db::Session& session, models::Clearance& clearance, models::ClearanceStatus status,
                                     const std::optional<Uuid>& user_id = std::nullopt);

// The first `count` characters of UTF-8 text (whole code points, never a split sequence).
std::string utf8_prefix(const std::string& text, size_t count);

}  // namespace corvalane::services::rights
