/*
 * Implements the assistant's tools as functions over a caller-supplied db::Session. Each builds a
 * JSON answer from rows read with db::get and db::select, or from the catalog, checklist, calendar
 * and marketing services. Ids and enumeration values pass through parse_id and parse_value, which
 * throw ValueError, and a lookup that finds no project or release answers JSON null before any
 * other work. Project lists share project_summary, with an ArtistNames cache made for each list.
 * Three tools write: two make drafts through the marketing service, and one inserts a Release.
 */
#include "mcp/tools.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/errors.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "models/calendar.hpp"
#include "models/catalog.hpp"
#include "models/marketing.hpp"
#include "models/release.hpp"
#include "services/calendar.hpp"
#include "services/catalog.hpp"
#include "services/checklist.hpp"
#include "services/marketing.hpp"

namespace corvalane::mcp::tools {

using models::Artist;
using models::Project;

namespace {

// An empty optional becomes JSON null, not an empty string.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Uuid parse_id(const std::string& text, const char* what) {
    auto id = Uuid::parse(text);
    if (!id) throw ValueError("'" + text + "' is not a valid " + what + " id.");
    return *id;
}

// E is the enumeration type; any text db::from_value cannot read becomes a ValueError that quotes
// the text and what was expected.
template <class E>
E parse_value(const std::string& text, const char* what) {
    auto value = db::from_value<E>(text);
    if (!value) throw ValueError("'" + text + "' is not a valid " + what + ".");
    return *value;
}

// Artist names by id, loaded once for a list of projects.
class ArtistNames {
public:
    explicit ArtistNames(db::Session& session) : session_(session) {}

    // A miss is cached too, as nullopt, so an artist id that names no row costs one lookup per
    // list rather than one per project. A project without an artist id answers null without any
    // lookup.
    Json name_of(const std::optional<Uuid>& artist_id) {
        if (!artist_id) return nullptr;
        auto it = names_.find(*artist_id);
        if (it == names_.end()) {
            auto artist = db::get<Artist>(session_, *artist_id);
            it = names_.emplace(*artist_id, artist ? std::optional(artist->name) : std::nullopt).first;
        }
        return text_or_null(it->second);
    }

private:
    db::Session& session_;
    // Lives only while one list is being built, so cached names never carry over from one tool
    // call to the next.
    std::unordered_map<Uuid, std::optional<std::string>> names_;
};

// The fields shared by every project listing: bpm is turned into a double, and missing optional
// values become null.
Json project_summary(const Project& p, ArtistNames& artists) {
    return Json{
        {"id", p.id.str()},
        {"internal_code", p.internal_code},
        {"working_title", p.working_title},
        {"final_title", text_or_null(p.final_title)},
        {"artist", artists.name_of(p.artist_id)},
        {"state", db::value_str(p.state)},
        {"genre", text_or_null(p.genre)},
        {"mood", text_or_null(p.mood)},
        {"musical_key", text_or_null(p.musical_key)},
        {"bpm", p.bpm ? Json(p.bpm->to_double()) : Json(nullptr)},
    };
}

Json project_summaries(db::Session& session, const std::vector<Project>& projects) {
    ArtistNames artists(session);
    Json out = Json::array();
    for (const auto& p : projects) out.push_back(project_summary(p, artists));
    return out;
}

Json checks_of(const std::vector<models::ChecklistResult>& results) {
    Json checks = Json::array();
    for (const auto& r : results)
        checks.push_back(Json{{"status", db::value_str(r.status)}, {"detail", text_or_null(r.detail)}});
    return checks;
}

}  // namespace

// The filtering and ordering are those of services::catalog::list_projects with only its search
// field set.
Json search_projects(db::Session& session, const std::string& query) {
    return project_summaries(session, services::catalog::list_projects(session, {.search = query}));
}

Json get_project(db::Session& session, const std::string& project_id) {
    auto project = db::get<Project>(session, parse_id(project_id, "project"));
    if (!project) return nullptr;
    ArtistNames artists(session);
    Json out = project_summary(*project, artists);
    out["description"] = text_or_null(project->description);
    out["subgenre"] = text_or_null(project->subgenre);
    // energy has its own null check because it is not a string and cannot go through text_or_null.
    out["energy"] = project->energy ? Json(*project->energy) : Json(nullptr);
    out["language"] = text_or_null(project->language);
    out["notes"] = text_or_null(project->notes);
    out["instruments"] = project->instruments;
    Json tags = Json::array();
    // Tags are reached through the project_tags link table, oldest first and by name among equal
    // times; only their names are answered.
    for (const auto& tag : db::select<models::Tag>(
             session, "WHERE id IN (SELECT tag_id FROM project_tags WHERE project_id = ?) ORDER BY created_at, name",
             project->id))
        tags.push_back(tag.name);
    out["tags"] = std::move(tags);
    out["release_readiness_status"] = project->release_readiness_status;
    return out;
}

// Active means any state other than the three INACTIVE_STATES, which are bound as parameters; the
// most recently updated project comes first.
Json list_active_projects(db::Session& session) {
    return project_summaries(
        session, db::select<Project>(session, "WHERE state NOT IN (?, ?, ?) ORDER BY updated_at DESC",
                                     INACTIVE_STATES[0], INACTIVE_STATES[1], INACTIVE_STATES[2]));
}

Json list_recent_versions(db::Session& session, int64_t limit) {
    Json out = Json::array();
    // rowid DESC orders versions that share a created_at, so the last one inserted comes first;
    // limit is bound as the SQL LIMIT exactly as given.
    for (const auto& v : db::select<models::AssetVersion>(session, "ORDER BY created_at DESC, rowid DESC LIMIT ?", limit))
        out.push_back(Json{{"id", v.id.str()},
                           {"asset_id", v.asset_id.str()},
                           {"original_filename", v.original_filename},
                           {"version_number", v.version_number},
                           {"is_current", v.is_current},
                           {"approval_status", db::value_str(v.approval_status)}});
    return out;
}

// Lists every asset with no version marked current, including assets with no versions at all, in
// insertion order.
Json find_missing_assets(db::Session& session) {
    std::unordered_map<Uuid, Json> titles;
    Json out = Json::array();
    for (const auto& a : db::select<models::Asset>(
             session,
             "WHERE NOT EXISTS (SELECT 1 FROM asset_versions v WHERE v.asset_id = assets.id AND v.is_current = 1)"
             " ORDER BY rowid")) {
        // Project titles are cached by project id; an asset whose project row is missing gets a
        // null title rather than an error.
        auto it = titles.find(a.project_id);
        if (it == titles.end()) {
            auto project = db::get<Project>(session, a.project_id);
            it = titles.emplace(a.project_id, project ? Json(project->working_title) : Json(nullptr)).first;
        }
        out.push_back(Json{{"project_id", a.project_id.str()},
                           {"project_title", it->second},
                           {"asset_type", db::value_str(a.asset_type)},
                           {"asset_label", a.label}});
    }
    return out;
}

// Answers the release's readiness_status as read after evaluate_release, together with one entry
// per check result.
Json check_release_readiness(db::Session& session, const std::string& release_id) {
    auto release = db::get<models::Release>(session, parse_id(release_id, "release"));
    if (!release) return nullptr;
    auto results = services::checklist::evaluate_release(session, *release);
    return Json{{"release_id", release->id.str()},
                {"title", release->title},
                {"readiness_status", release->readiness_status},
                {"checks", checks_of(results)}};
}

Json list_upcoming_deadlines(db::Session& session, int64_t days, const Date& today) {
    // A negative window answers an empty list without querying.
    if (days < 0) return Json::array();
    // Far windows end at the last date the stored form can hold.
    const Date last = Date::from_ymd(9999, 12, 31);
    // Comparing days with the gap to the last date keeps the end from passing it and keeps the
    // int32_t cast in range. Worked example: with today 100 days before the last date, days of 30
    // gives today plus 30, while 500 or any larger value gives the last date itself.
    const Date end = days >= static_cast<int64_t>(last.days) - today.days ? last : today.plus_days(static_cast<int32_t>(days));
    Json out = Json::array();
    for (const auto& d : services::calendar::list_deadlines(session, {}, today, end, false))
        out.push_back(Json{{"id", d.id.str()},
                           {"title", d.title},
                           {"due_date", d.due_date.to_string()},
                           {"type", db::value_str(d.deadline_type)}});
    return out;
}

Json search_catalog_by_mood(db::Session& session, const std::string& mood) {
    // The mood is wrapped in % on both sides, so it matches as a substring; any % or _ inside it
    // also acts as a LIKE wildcard.
    return project_summaries(session, db::select<Project>(session, "WHERE mood LIKE ? ORDER BY rowid", "%" + mood + "%"));
}

// Both bounds are inclusive, and projects without a bpm are left out; a minimum above the maximum
// matches nothing.
Json search_catalog_by_bpm(db::Session& session, double min_bpm, double max_bpm) {
    return project_summaries(
        session, db::select<Project>(session, "WHERE bpm IS NOT NULL AND bpm >= ? AND bpm <= ? ORDER BY rowid",
                                     min_bpm, max_bpm));
}

// No wildcards are added, so the argument must match the whole stored key as a LIKE pattern; any %
// or _ in it still acts as a wildcard.
Json search_catalog_by_key(db::Session& session, const std::string& musical_key) {
    return project_summaries(session,
                             db::select<Project>(session, "WHERE musical_key LIKE ? ORDER BY rowid", musical_key));
}

// Campaigns come in the marketing service's order and drafts in insertion order; a project with
// neither answers two empty arrays.
Json get_marketing_plan(db::Session& session, const std::string& project_id) {
    auto project = db::get<Project>(session, parse_id(project_id, "project"));
    if (!project) return nullptr;
    Json campaigns = Json::array();
    for (const auto& c : services::marketing::list_campaigns(session, project->id))
        campaigns.push_back(Json{{"id", c.id.str()}, {"name", c.name}, {"status", db::value_str(c.status)}});
    Json drafts = Json::array();
    for (const auto& d : db::select<models::MarketingDraft>(session, "WHERE project_id = ? ORDER BY rowid", project->id))
        drafts.push_back(Json{{"id", d.id.str()},
                              {"type", db::value_str(d.draft_type)},
                              {"title", d.title},
                              {"status", db::value_str(d.status)}});
    return Json{{"project_id", project->id.str()}, {"campaigns", std::move(campaigns)}, {"drafts", std::move(drafts)}};
}

// The project is looked up before the type is parsed. So a well-formed id that names nothing
// answers null even with an invalid type. A found project with an invalid type raises ValueError
// before any draft is generated.
Json create_marketing_draft(db::Session& session, const std::string& project_id, const std::string& draft_type) {
    auto project = db::get<Project>(session, parse_id(project_id, "project"));
    if (!project) return nullptr;
    const auto type = parse_value<models::MarketingDraftType>(draft_type, "marketing draft type");
    auto draft = services::marketing::generate_draft(session, type, *project);
    return Json{{"id", draft.id.str()}, {"title", draft.title}, {"body", draft.body}, {"status", db::value_str(draft.status)}};
}

Json create_release_checklist_draft(db::Session& session, const std::string& project_id,
                                    const std::string& release_type, const std::string& title) {
    auto project = db::get<Project>(session, parse_id(project_id, "project"));
    if (!project) return nullptr;
    // The release type is parsed before the insert, so an invalid type leaves nothing written. The
    // release is inserted, then evaluated, and its id and readiness_status are answered as they
    // stand after both steps.
    models::Release release;
    release.project_id = project->id;
    release.release_type = parse_value<models::ReleaseType>(release_type, "release type");
    release.title = title;
    db::insert(session, release);
    auto results = services::checklist::evaluate_release(session, release);
    return Json{{"release_id", release.id.str()},
                {"readiness_status", release.readiness_status},
                {"checks", checks_of(results)}};
}

// The stored name sync_pitch goes through the same parsing as any caller-given type.
Json create_sync_pitch_draft(db::Session& session, const std::string& project_id) {
    return create_marketing_draft(session, project_id, "sync_pitch");
}

}  // namespace corvalane::mcp::tools
