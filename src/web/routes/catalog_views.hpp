#pragma once
// View data of the catalog pages: rows turned into the plain maps the templates read, readable
// labels for choice values, and the project page, which is made of sections (one template and one
// view builder each, listed in project_sections()).
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "db/enum.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/enums.hpp"
#include "models/user.hpp"
#include "services/catalog.hpp"
#include "services/catalog_read.hpp"
#include "web/http.hpp"

namespace corvalane::web::catalog_views {

// A readable label for a choice value: "no_drums_version" gives "No drums version",
// "RELEASE_READY" gives "Release ready".
std::string choice_label(std::string_view value);

// The members of an enumeration in declared order as [{value, label, selected}]. The list is
// built once per enumeration; each call copies it and marks the selected member.
template <class E>
nlohmann::json choices(std::optional<E> selected = std::nullopt) {
    static const nlohmann::json all = [] {
        nlohmann::json out = nlohmann::json::array();
        for (E member : db::all_members<E>()) {
            std::string value(db::to_value(member));
            nlohmann::json item = nlohmann::json::object();
            item["label"] = choice_label(value);
            item["value"] = std::move(value);
            item["selected"] = false;
            out.push_back(std::move(item));
        }
        return out;
    }();
    nlohmann::json out = all;
    if (selected) {
        size_t i = 0;
        for (E member : db::all_members<E>()) {
            if (member == *selected) out[i]["selected"] = true;
            ++i;
        }
    }
    return out;
}

// A catalogue with more projects than this gets text fields with suggestions instead of selects.
inline constexpr size_t LONG_PROJECT_LIST = 50;

// A project field of a form (the form field's options_html). While the catalogue is short it is a
// select: {"options": the <option> markup with the chosen project selected}. A longer catalogue
// makes it a text field that suggests from the page's one list of every project (project_datalist):
// {"list": "project-choices", "value": the chosen project as "working title (code)", or the
// posted text as it came}. `chosen` is a project id or what a refused form posted.
nlohmann::json project_field(db::Session& session, const std::string& chosen, bool with_code = true);
// The page's project suggestions, <datalist id="project-choices">, or nothing while every
// project field is a select.
std::string project_datalist(db::Session& session);
// What a project field sent, as the project's id: a name typed or picked from the suggestions is
// looked up (ProjectChoices::named). An id, an empty text or a name of no project come back as
// they were, for the form's own check of the id.
std::string posted_project(db::Session& session, const std::string& text);

// The badge class of a workflow state ("badge-info" and the like).
std::string state_badge(models::ProjectState state);

// "120.00" shown as "120", "98.50" as "98.5".
std::string plain_decimal(const Decimal& value);

// A project row as the project list shows it.
nlohmann::json project_summary(const models::Project& project, const std::string* artist_name);

// The data of "catalog/project_detail.html": the shared context, the keys of the page's head
// (title, csrf_token, request; project and states in a shared view), "live_section" {key, label,
// html} and "kept_sections" [{key, label, html}] (in a shared view unless an edit was refused),
// each section already rendered from its template with the head's keys and the keys that all the
// section builders add (project_tags, tracks, media, artists, contributors, rights_shares,
// clearances, validations, assets, asset_versions and the choice lists).
//
// After a refused edit, `refused` puts what was posted back into the edit fields (the
// "<field>_input" keys of the page's own "project") and gives the sections the messages of the
// fields ("field_errors").
struct RefusedEdit {
    std::function<std::optional<std::string>(const std::string& field)> posted;
    nlohmann::json field_errors;
};
struct ProjectPage {
    nlohmann::json data;
    SharedViews shared;  // rendered beneath `data`
};
ProjectPage project_page(Request& req, const models::User& user, const models::Project& project,
                         const RefusedEdit* refused = nullptr);

// The waveform of a version the page may play, as {path, width, id} for partials/waveform, or
// null when there is none.
nlohmann::json waveform_view(db::Session& session, const config::Settings& settings,
                             const models::AssetVersion& version);

// The streaming services' loudness targets, as the line shown under a measurement.
const std::string& loudness_targets_text();

// The canonical address of the project page.
std::string project_url(const models::Project& project);

// ---- the project page's sections ----------------------------------------------------------------

// One section of the project page. Its builder adds the section's keys to the page's view data
// (it formats the loaded rows and reads nothing itself); its template, rendered with the whole
// view data, holds the element with the id `key`. The page shows the sections in table order,
// each with a link in the page's section menu. A new section is a template under
// web/templates/catalog/project/, a builder in a catalog_views_<key>.cpp and one row of the table
// in catalog_views.cpp.
struct ProjectSection {
    const char* key;      // element id and link fragment ("rights")
    const char* label;    // the link's text in the section menu ("Rights")
    const char* partial;  // the template ("catalog/project/rights.html")
    void (*build)(const services::catalog::ProjectDetail& detail, nlohmann::json& view);
};

// The sections in page order.
std::span<const ProjectSection> project_sections();

// project, project_tags, tracks, has_tracks, media.
void build_overview_section(const services::catalog::ProjectDetail& detail, nlohmann::json& view);
// The same keys from the rows with the media given in place of theirs (the first section, built
// on every view from the shared rows).
void build_overview_view(const services::catalog::ProjectDetail& detail, const services::media::ProjectMedia& media,
                         nlohmann::json& view);
// artists and the choice lists of the edit forms.
void build_details_section(const services::catalog::ProjectDetail& detail, nlohmann::json& view);
// contributors, rights_shares, clearances, validations and their choice lists.
void build_rights_section(const services::catalog::ProjectDetail& detail, nlohmann::json& view);
// assets, asset_versions, asset_types.
void build_assets_section(const services::catalog::ProjectDetail& detail, nlohmann::json& view);

// Texts shared by the builders.
// The text, or null when it is absent or empty.
nlohmann::json optional_text(const std::optional<std::string>& text);
// "2026-07-19 14:05" in local time.
std::string local_time_text(const Timestamp& ts);
// "812 bytes", "4.20 MB", "1.5 GB" (decimal units).
std::string size_text(int64_t bytes);
// "12.5 s" below a minute, else "3:42" or "1:02:03".
std::string duration_text(double seconds);
// "48 kHz", "44.1 kHz".
std::string sample_rate_text(int64_t hz);

}  // namespace corvalane::web::catalog_views
