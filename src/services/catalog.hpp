#pragma once
// Artists, projects with their internal codes and workflow states, tracks and tags. Every
// operation works in the caller's unit of work: rows are written at once, nothing is committed,
// and each audited change appends its event in the same transaction.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "db/session.hpp"
#include "db/table.hpp"
#include "models/catalog.hpp"
#include "models/enums.hpp"

namespace corvalane::services::catalog {

// Project columns by name, in the caller's order, each with its new value as JSON:
//   text columns               string (null for an optional column)
//   bpm                        number or decimal text ("120.5"); kept at the column's two decimals
//   energy                     integer
//   artist_id and the pointers UUID text (32 digits or hyphenated)
//   release_date               "YYYY-MM-DD"
//   enumeration columns        the member's value or stored name ("cleared", "CLEARED")
//   split_confirmed            boolean
//   list columns               array of strings
// null clears an optional column. A value of the wrong kind raises ValueError naming the field.
using FieldValues = std::vector<std::pair<std::string, db::Json>>;

// "PRJ-" and the number padded with zeros to at least four digits; wider numbers in full.
std::string format_internal_code(long long number);

// The code the next project would get: one past the highest number among the stored codes of
// the form "PRJ-<digits>", so a code stays unique even after projects were deleted, and never
// one that is already stored.
std::string next_internal_code(db::Session& session);

// Creates a project in state IDEA with the next internal code and the trimmed working title.
// `fields` sets further columns; the code, title, artist and state are set here and may not be
// named there, and an unknown name raises ValueError. Writes "project.created".
models::Project create_project(db::Session& session, const std::string& working_title,
                               const std::optional<Uuid>& artist_id = std::nullopt,
                               const std::optional<Uuid>& user_id = std::nullopt, const FieldValues& fields = {});

// Assigns the fields that differ by value from the stored ones, in the caller's order. Names
// that are no settable column (unknown names, "id", "created_at", "updated_at") are ignored.
// Values are stored as given, neither trimmed nor validated. When something changed the row is
// written and "project.updated" lists the changed fields; otherwise nothing is written.
models::Project& update_project(db::Session& session, models::Project& project, const FieldValues& fields,
                                const std::optional<Uuid>& user_id = std::nullopt);

// Moves the project to any of the twelve states; the same state leaves everything untouched.
// Writes "project.state_changed" carrying the note, which is stored nowhere else.
models::Project& change_project_state(db::Session& session, models::Project& project, models::ProjectState new_state,
                                      const std::optional<Uuid>& user_id = std::nullopt,
                                      const std::optional<std::string>& note = std::nullopt);
// The same with the state as its text value; a text outside the twelve raises
// InvalidStateTransition "Unknown project state: {state}".
models::Project& change_project_state(db::Session& session, models::Project& project, std::string_view new_state,
                                      const std::optional<Uuid>& user_id = std::nullopt,
                                      const std::optional<std::string>& note = std::nullopt);

// The tag whose name matches the trimmed name without regard to (ASCII) letter case, or a new
// tag with the trimmed name and the category.
models::Tag get_or_create_tag(db::Session& session, const std::string& name,
                              const std::optional<std::string>& category = std::nullopt);

// Replaces every tag link of the project; blank names are skipped and names that match the same
// tag give one link. Tags themselves are never deleted. Not audited.
void set_project_tags(db::Session& session, const models::Project& project, const std::vector<std::string>& names);

struct ProjectFilter {
    std::optional<Uuid> artist_id;
    std::optional<models::ProjectState> state;
    // Trimmed; kept when the working title, final title or internal code contains it, ignoring
    // (ASCII) letter case. Every character counts literally. Blank means no search.
    std::optional<std::string> search;
    // A window of the list: at most `limit` projects (all when unset) after skipping `offset`.
    std::optional<int64_t> limit;
    int64_t offset = 0;
};

// The projects matching every given filter, most recently updated first.
std::vector<models::Project> list_projects(db::Session& session, const ProjectFilter& filter = {});
// How many projects match the filter's conditions (its window aside).
int64_t count_projects(db::Session& session, const ProjectFilter& filter = {});

// One page of the filtered list, `per_page` projects to a page (a page past the end is the last
// one), with the number of all matches; read once per change of the database and shared.
struct ProjectPage {
    int64_t total = 0;
    int64_t page = 1;
    int64_t last_page = 1;
    int64_t offset = 0;  // matches before this page
    std::vector<models::Project> projects;
};
std::shared_ptr<const ProjectPage> project_page(db::Session& session, ProjectFilter filter, int64_t page,
                                                int64_t per_page);

// A project as a choice list or a name lookup needs it: far cheaper to read than the whole row.
struct ProjectChoice {
    Uuid id;
    std::string working_title;
    std::string internal_code;
};

// Every project's id, working title and internal code, by working title and then code, and found
// by id.
struct ProjectChoices {
    std::vector<ProjectChoice> list;
    // The project with the id, or null.
    const ProjectChoice* find(const Uuid& id) const;
    // The project a person named in a text field: "working title (PRJ-0001)" as the suggestions
    // write it, the code alone, or a working title that no other project has (letter case aside
    // when only one project matches that way). Null when the text names no project or several.
    const ProjectChoice* named(std::string_view text) const;

private:
    friend std::shared_ptr<const ProjectChoices> project_choices(db::Session& session);
    std::vector<std::pair<Uuid, size_t>> by_id_;  // ascending ids, positions in `list`
};
// Read once per change of the database and shared.
std::shared_ptr<const ProjectChoices> project_choices(db::Session& session);

struct ArtistFields {
    std::optional<std::string> alias;
    std::optional<std::string> bio;
    std::optional<std::string> contact_email;
    std::optional<std::string> notes;
};

// Creates an artist with the trimmed name; writes "artist.created".
models::Artist create_artist(db::Session& session, const std::string& name,
                             const std::optional<Uuid>& user_id = std::nullopt, const ArtistFields& fields = {});

struct TrackFields {
    std::optional<int64_t> track_number;
    std::optional<Decimal> duration_seconds;
    std::optional<std::string> isrc;
    std::optional<std::string> notes;
};

// Creates a track of the project with the trimmed title; not audited.
models::Track create_track(db::Session& session, const models::Project& project, const std::string& title,
                           const TrackFields& fields = {});

// Removes leading and trailing white space.
inline std::string trim(std::string_view text) { return text::trim(text); }

}  // namespace corvalane::services::catalog
