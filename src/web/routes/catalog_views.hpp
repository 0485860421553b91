#pragma once
// View data of the catalog pages: rows turned into the plain maps the templates read, readable
// labels for choice values, and the full data of the project page.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/enum.hpp"
#include "db/session.hpp"
#include "models/catalog.hpp"
#include "models/enums.hpp"
#include "models/user.hpp"
#include "web/http.hpp"

namespace corvalane::web::catalog_views {

// A readable label for a choice value: "no_drums_version" gives "No drums version",
// "RELEASE_READY" gives "Release ready".
std::string choice_label(std::string_view value);

// The members of an enumeration in declared order as [{value, label, selected}].
template <class E>
nlohmann::json choices(std::optional<E> selected = std::nullopt) {
    nlohmann::json out = nlohmann::json::array();
    for (E member : db::all_members<E>()) {
        std::string value(db::to_value(member));
        out.push_back(
            {{"value", value}, {"label", choice_label(value)}, {"selected", selected && *selected == member}});
    }
    return out;
}

// The badge class of a workflow state ("badge-info" and the like).
std::string state_badge(models::ProjectState state);

// "120.00" shown as "120", "98.50" as "98.5".
std::string plain_decimal(const Decimal& value);

// A project row as the project list shows it.
nlohmann::json project_summary(const models::Project& project, const std::string* artist_name);

// Every key of "catalog/project_detail.html" for the project, with the shared context merged in.
nlohmann::json project_page(Request& req, const models::User& user, const models::Project& project);

// The canonical address of the project page.
std::string project_url(const models::Project& project);

}  // namespace corvalane::web::catalog_views
