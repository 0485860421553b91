/*
 * Declares the row structs for project contributors, rights shares and clearances, plus the
 * table_of specializations defined in rights.cpp. All three require a project_id, unlike the
 * marketing structs, where it is optional.
 */
#pragma once
// Contributors, rights shares and clearances of a project.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "contributors".
struct Contributor : db::RowBase {
    Uuid project_id;
    std::string name;
    ContributorRole role{};
    std::optional<std::string> email;
    std::optional<std::string> pro_affiliation;  // performing-rights organisation
    std::optional<std::string> ipi_number;
    // New contributors start unapproved until something sets this flag.
    bool approved = false;
    std::optional<std::string> notes;
};

// Table "rights_shares".
struct RightsShare : db::RowBase {
    Uuid project_id;
    // This is optional, so a share can be recorded for a holder known only by holder_name, with no
    // contributor row.
    std::optional<Uuid> contributor_id;
    std::string holder_name;
    RightsShareType share_type{};
    Decimal percentage;  // decimal(6,3)
    bool confirmed = false;
    std::optional<std::string> notes;
};

// Table "clearances".
struct Clearance : db::RowBase {
    Uuid project_id;
    ClearanceType clearance_type{};
    std::string description;
    // New clearances start unresolved, and resolved_at stays empty until it is set.
    ClearanceStatus status = ClearanceStatus::UNRESOLVED;
    std::optional<std::string> rights_holder_contact;
    std::optional<Timestamp> resolved_at;
    std::optional<std::string> notes;
};

}  // namespace corvalane::models

namespace corvalane::db {
// Declared here so other translation units use the definitions in rights.cpp instead of
// instantiating the primary template.
template <>
const Table<models::Contributor>& table_of<models::Contributor>();
template <>
const Table<models::RightsShare>& table_of<models::RightsShare>();
template <>
const Table<models::Clearance>& table_of<models::Clearance>();
}  // namespace corvalane::db
