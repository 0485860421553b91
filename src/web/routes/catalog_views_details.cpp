// The project page's details: the choices of the edit forms.
#include "web/routes/catalog_views.hpp"

namespace corvalane::web::catalog_views {

using nlohmann::json;

// Each artist entry is marked selected only when the project has an artist_id equal to that
// artist's id, so a project without an artist selects none.
void build_details_section(const services::catalog::ProjectDetail& detail, json& view) {
    const models::Project& p = detail.project;
    json artists = json::array();
    for (const auto& a : detail.artists)
        artists.push_back({{"id", a.id.str()}, {"name", a.name}, {"selected", p.artist_id && *p.artist_id == a.id}});
    view["artists"] = std::move(artists);
    // Each choice list is built by choices for its enum type from the project's current value; the
    // sample and one-stop lists share ClearanceStatus but each takes its own field.
    view["explicit_statuses"] = choices<models::ExplicitStatus>(p.explicit_status);
    view["pro_statuses"] = choices<models::ProRegistrationStatus>(p.pro_registration_status);
    view["sample_clearance_choices"] = choices<models::ClearanceStatus>(p.sample_clearance_status);
    view["one_stop_clearance_choices"] = choices<models::ClearanceStatus>(p.one_stop_clearance_status);
}

}  // namespace corvalane::web::catalog_views
