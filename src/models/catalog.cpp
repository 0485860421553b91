/*
 * Maps artists, projects, tracks, project versions, tags and the project-to-tag link to tables.
 * Project is the hub: it references an artist, owns its tracks and versions through project_id,
 * and has a uniqueness rule on its internal code. Tags link to projects through project_tags,
 * whose pair of foreign keys must be unique together. Tables that need extra constraints or
 * children are built in immediately invoked lambdas, so the static can stay const.
 */
#include "models/catalog.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<Artist>& table_of<Artist>() {
    // Every artist column holds text. Name and alias are varchar(200) and contact_email is
    // varchar(320), while bio and notes use TEXT with no length given.
    static const Table<Artist> t("artists", "Artist",
                                 {
                                     column<Artist>("name", &Artist::name, varchar(200)),
                                     column<Artist>("alias", &Artist::alias, varchar(200)),
                                     column<Artist>("bio", &Artist::bio, TEXT),
                                     column<Artist>("contact_email", &Artist::contact_email, varchar(320)),
                                     column<Artist>("notes", &Artist::notes, TEXT),
                                 });
    return t;
}

template <>
const Table<Project>& table_of<Project>() {
    // The column list covers identity, musical attributes, rights and clearance status, file paths
    // and release details. The bpm column is decimal(6,2), so it holds at most four integer
    // digits: 128.50 fits, but 10000 does not.
    static const Table<Project> t = [] {
        Table<Project> t(
            "projects", "Project",
            {
                column<Project>("internal_code", &Project::internal_code, varchar(32)),
                column<Project>("working_title", &Project::working_title, varchar(300)),
                column<Project>("final_title", &Project::final_title, varchar(300)),
                column<Project>("artist_id", &Project::artist_id).references("artists"),
                column<Project>("producer_name", &Project::producer_name, varchar(200)),
                column<Project>("featured_artists", &Project::featured_artists),
                column<Project>("alternate_titles", &Project::alternate_titles),
                column<Project>("description", &Project::description, TEXT),
                decimal_column<Project>("bpm", &Project::bpm, 6, 2),
                column<Project>("musical_key", &Project::musical_key, varchar(16)),
                column<Project>("time_signature", &Project::time_signature, varchar(8)),
                column<Project>("genre", &Project::genre, varchar(100)),
                column<Project>("subgenre", &Project::subgenre, varchar(100)),
                column<Project>("mood", &Project::mood, varchar(100)),
                column<Project>("energy", &Project::energy),
                column<Project>("language", &Project::language, varchar(50)),
                column<Project>("instruments", &Project::instruments),
                column<Project>("vocal_style", &Project::vocal_style, varchar(200)),
                column<Project>("similar_artists", &Project::similar_artists),
                column<Project>("notes", &Project::notes, TEXT),
                column<Project>("state", &Project::state),
                column<Project>("fl_project_path", &Project::fl_project_path, varchar(1024)),
                column<Project>("fl_project_zip_path", &Project::fl_project_zip_path, varchar(1024)),
                column<Project>("project_root_path", &Project::project_root_path, varchar(1024)),
                column<Project>("current_mix_asset_version_id", &Project::current_mix_asset_version_id),
                column<Project>("current_master_asset_version_id", &Project::current_master_asset_version_id),
                column<Project>("approval_status", &Project::approval_status, varchar(20)),
                column<Project>("revision_notes", &Project::revision_notes, TEXT),
                column<Project>("split_confirmed", &Project::split_confirmed),
                column<Project>("sample_clearance_status", &Project::sample_clearance_status),
                column<Project>("one_stop_clearance_status", &Project::one_stop_clearance_status),
                column<Project>("pro_registration_status", &Project::pro_registration_status),
                column<Project>("master_owner", &Project::master_owner, varchar(200)),
                column<Project>("composition_owner", &Project::composition_owner, varchar(200)),
                column<Project>("release_type", &Project::release_type),
                column<Project>("release_date", &Project::release_date),
                column<Project>("distributor", &Project::distributor, varchar(200)),
                column<Project>("isrc", &Project::isrc, varchar(32)),
                column<Project>("upc", &Project::upc, varchar(32)),
                column<Project>("explicit_status", &Project::explicit_status),
                column<Project>("artwork_asset_version_id", &Project::artwork_asset_version_id),
                column<Project>("release_description", &Project::release_description, TEXT),
                column<Project>("release_readiness_status", &Project::release_readiness_status, varchar(20)),
            });
        // No two projects may share an internal_code. The constraint carries its own name,
        // separate from the column declaration.
        t.unique_constraints.push_back({"uq_project_internal_code", {"internal_code"}});
        // Tracks and project versions are both registered as owned children through their
        // project_id columns. The lambdas defer each table_of call, so building projects does not
        // also build those tables.
        t.owned_children.push_back({[]() -> const TableInfo& { return table_of<Track>(); }, "project_id"});
        t.owned_children.push_back({[]() -> const TableInfo& { return table_of<ProjectVersion>(); }, "project_id"});
        return t;
    }();
    return t;
}

template <>
const Table<Track>& table_of<Track>() {
    // Tracks reference their project. Duration is decimal(8,2), which allows up to six integer
    // digits, so a value such as 215.40 seconds fits.
    static const Table<Track> t("tracks", "Track",
                                {
                                    column<Track>("project_id", &Track::project_id).references("projects"),
                                    column<Track>("title", &Track::title, varchar(300)),
                                    column<Track>("track_number", &Track::track_number),
                                    decimal_column<Track>("duration_seconds", &Track::duration_seconds, 8, 2),
                                    column<Track>("isrc", &Track::isrc, varchar(32)),
                                    column<Track>("notes", &Track::notes, TEXT),
                                });
    return t;
}

template <>
const Table<ProjectVersion>& table_of<ProjectVersion>() {
    // Version rows point at their project through project_id, the same column Project names when
    // it registers them as owned children.
    static const Table<ProjectVersion> t(
        "project_versions", "ProjectVersion",
        {
            column<ProjectVersion>("project_id", &ProjectVersion::project_id).references("projects"),
            column<ProjectVersion>("version_number", &ProjectVersion::version_number),
            column<ProjectVersion>("version_label", &ProjectVersion::version_label, varchar(50)),
            column<ProjectVersion>("description", &ProjectVersion::description, TEXT),
            column<ProjectVersion>("fl_project_asset_version_id", &ProjectVersion::fl_project_asset_version_id),
            column<ProjectVersion>("created_by_scan", &ProjectVersion::created_by_scan),
            column<ProjectVersion>("occurred_at", &ProjectVersion::occurred_at),
        });
    return t;
}

template <>
const Table<Tag>& table_of<Tag>() {
    static const Table<Tag> t = [] {
        Table<Tag> t("tags", "Tag",
                     {
                         column<Tag>("name", &Tag::name, varchar(100)),
                         column<Tag>("category", &Tag::category, varchar(50)),
                     });
        // Tag names are unique, so each name exists once and projects share that one row through
        // project_tags instead of repeating it.
        t.unique_constraints.push_back({"uq_tag_name", {"name"}});
        return t;
    }();
    return t;
}

template <>
const Table<ProjectTag>& table_of<ProjectTag>() {
    // The lambda is needed only to append the composite constraint before the const static is
    // initialized.
    static const Table<ProjectTag> t = [] {
        Table<ProjectTag> t("project_tags", "ProjectTag",
                            {
                                column<ProjectTag>("project_id", &ProjectTag::project_id).references("projects"),
                                column<ProjectTag>("tag_id", &ProjectTag::tag_id).references("tags"),
                            });
        // The unique pair means a project carries a given tag once: project A with tag X twice is
        // refused, while A with X and B with X are both allowed.
        t.unique_constraints.push_back({"uq_project_tag", {"project_id", "tag_id"}});
        return t;
    }();
    return t;
}

}  // namespace corvalane::db
