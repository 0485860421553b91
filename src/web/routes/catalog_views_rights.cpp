// The project page's rights: shares with their validation, contributors and clearances.
#include <string>

#include "web/routes/catalog_views.hpp"

namespace corvalane::web::catalog_views {

using nlohmann::json;

namespace {

// Maps a clearance status to a badge class; any status not named here falls to the default and
// gets badge-neutral.
std::string clearance_badge(models::ClearanceStatus status) {
    switch (status) {
        case models::ClearanceStatus::CLEARED:
            return "badge-success";
        case models::ClearanceStatus::DENIED:
            return "badge-danger";
        case models::ClearanceStatus::UNRESOLVED:
            return "badge-warning";
        default:
            return "badge-neutral";
    }
}

}  // namespace

void build_rights_section(const services::catalog::ProjectDetail& detail, json& view) {
    // The project URL is computed once and used as the base of each contributor's approve URL,
    // e.g. url + "/contributors/{id}/approve".
    const std::string url = project_url(detail.project);

    json contributors = json::array();
    for (const auto& c : detail.contributors) {
        // The role's stored value serves both as the raw role and as the key that choice_label
        // turns into the shown label.
        std::string role(db::to_value(c.role));
        contributors.push_back({{"id", c.id.str()},
                                {"name", c.name},
                                {"role", role},
                                {"role_label", choice_label(role)},
                                {"email", optional_text(c.email)},
                                {"pro_affiliation", optional_text(c.pro_affiliation)},
                                {"ipi_number", optional_text(c.ipi_number)},
                                {"approved", c.approved},
                                {"approve_url", url + "/contributors/" + c.id.str() + "/approve"}});
    }

    json shares = json::array();
    for (const auto& s : detail.rights_shares) {
        std::string type(db::to_value(s.share_type));
        // A share with no contributor_id, or with one that isn't among the detail's contributors,
        // gets a null contributor_name.
        const models::Contributor* contributor =
            s.contributor_id ? detail.find_contributor(*s.contributor_id) : nullptr;
        shares.push_back({{"id", s.id.str()},
                          {"holder_name", s.holder_name},
                          {"share_type", type},
                          {"share_type_label", choice_label(type)},
                          {"percentage", s.percentage.to_string()},
                          {"percentage_text", plain_decimal(s.percentage) + "%"},
                          {"confirmed", s.confirmed},
                          {"contributor_name", contributor ? json(contributor->name) : json(nullptr)},
                          {"update_url", "/rights-shares/" + s.id.str() + "/update"}});
    }

    json clearances = json::array();
    for (const auto& c : detail.clearances) {
        std::string type(db::to_value(c.clearance_type));
        std::string status(db::to_value(c.status));
        clearances.push_back({{"id", c.id.str()},
                              {"description", c.description},
                              {"clearance_type", type},
                              {"type_label", choice_label(type)},
                              {"status", status},
                              {"status_label", choice_label(status)},
                              {"status_badge", clearance_badge(c.status)},
                              {"rights_holder_contact", optional_text(c.rights_holder_contact)},
                              {"resolved_text", c.resolved_at ? json(local_time_text(*c.resolved_at)) : json(nullptr)},
                              {"status_choices", choices<models::ClearanceStatus>(c.status)},
                              {"resolve_url", "/clearances/" + c.id.str() + "/resolve"}});
    }

    json validations = json::array();
    json warnings = json::array();
    for (const auto& v : detail.validations) {
        std::string type(db::to_value(v.share_type));
        // Warnings are also gathered into one flat list for the page, while each validation keeps
        // its own warning or null.
        if (v.warning) warnings.push_back(*v.warning);
        validations.push_back({{"share_type", type},
                               {"share_type_label", choice_label(type)},
                               {"total_percentage", v.total_percentage},
                               {"total_text", plain_decimal(Decimal::from_double(v.total_percentage, 3)) + "%"},
                               {"is_exactly_100", v.is_exactly_100},
                               {"all_confirmed", v.all_confirmed},
                               {"settled", v.is_exactly_100 && v.all_confirmed},
                               {"warning", v.warning ? json(*v.warning) : json(nullptr)}});
    }

    // The has_ flags are read before the arrays are moved into the view, since moved-from arrays
    // can't be relied on.
    view["has_contributors"] = !contributors.empty();
    view["has_rights_shares"] = !shares.empty();
    view["has_clearances"] = !clearances.empty();
    view["contributors"] = std::move(contributors);
    view["rights_shares"] = std::move(shares);
    view["clearances"] = std::move(clearances);
    view["validations"] = std::move(validations);
    view["rights_warnings"] = std::move(warnings);
    // These lists are built without a current value, unlike the project's and each clearance's
    // lists.
    view["contributor_roles"] = choices<models::ContributorRole>();
    view["share_types"] = choices<models::RightsShareType>();
    view["clearance_types"] = choices<models::ClearanceType>();
    view["clearance_statuses"] = choices<models::ClearanceStatus>();
}

}  // namespace corvalane::web::catalog_views
