/*
 * Creates and edits the catalogue's projects, artists, tracks and tags, and reads projects back as
 * filtered lists, pages and a choice list. The settable project columns come from one table of
 * named fields. Their converters turn JSON values into column types and throw ValueError on a
 * mismatch, and create_project and update_project both go through that table, so every field is
 * checked the same way. Creating projects and artists, updating projects and changing their state
 * each write an audit event after the row; tags and tracks get none. project_page and
 * project_choices hand their results to the session's remembered store under a key.
 */
#include "services/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::catalog {

using models::Artist;
using models::Project;
using models::ProjectState;
using models::ProjectTag;
using models::Tag;
using models::Track;

namespace {

using audit::about;

// Its four characters are exactly what next_internal_code's substr(internal_code, 1, 4) compares
// against.
constexpr std::string_view CODE_PREFIX = "PRJ-";
// Longer digit runs cannot be a sequence number this service produced.
constexpr size_t MAX_CODE_DIGITS = 18;

// Every conversion failure ends here, so callers always get one ValueError shape naming the field
// and what it needed. Being [[noreturn]] lets the converters stop after calling it without a
// return statement.
[[noreturn]] void wrong_kind(std::string_view field, std::string_view expected) {
    throw ValueError("Project field '" + std::string(field) + "' needs " + std::string(expected) + ".");
}

// ---- JSON value to column type ----------------------------------------------------------------

// The declared NUMERIC(precision, scale) of a decimal column (nothing for other columns).
struct Numeric {
    // Zero for every field except bpm. Only Converter<Decimal> reads these values.
    int precision = 0;
    int scale = 0;
};

// Declared but never defined: a field type that has no specialisation and is not a database enum
// fails to compile.
template <class T>
struct Converter;

template <>
struct Converter<std::string> {
    static std::string from(std::string_view field, const db::Json& v, Numeric) {
        if (!v.is_string()) wrong_kind(field, "a text");
        return v.get<std::string>();
    }
};

template <>
struct Converter<int64_t> {
    static int64_t from(std::string_view field, const db::Json& v, Numeric) {
        // JSON keeps positive integers as unsigned and negative ones as signed, so both branches
        // are needed. An unsigned value above the int64 maximum, such as 2^63, is refused rather
        // than wrapped. A float such as 3.0 is refused too.
        if (v.is_number_integer()) return v.get<int64_t>();
        if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(v.get<uint64_t>());
        wrong_kind(field, "a whole number");
    }
};

template <>
struct Converter<bool> {
    static bool from(std::string_view field, const db::Json& v, Numeric) {
        if (!v.is_boolean()) wrong_kind(field, "true or false");
        return v.get<bool>();
    }
};

template <>
struct Converter<Decimal> {
    // The value at the column's scale, so that it compares with what the column would hold; a
    // value the column cannot hold is refused, never rounded into another number.
    static Decimal from(std::string_view field, const db::Json& v, Numeric n) {
        std::optional<Decimal> d;
        if (v.is_number_integer() || v.is_number_unsigned()) {
            // Integers go through their decimal text, so no double rounding is involved.
            d = Decimal::parse(v.dump());
        } else if (v.is_number_float()) {
            double x = v.get<double>();
            // A finite float is first turned into its formatted text and parsed from that. Only
            // when that text does not parse, and the magnitude is below 1e12, is it converted from
            // the double at the column's scale. NaN and infinity end with no value and are
            // refused.
            if (std::isfinite(x)) d = Decimal::parse(json_out::format_double(x));
            if (!d && std::isfinite(x) && std::fabs(x) < 1e12) d = Decimal::from_double(x, n.scale);
        } else if (v.is_string()) {
            d = Decimal::parse(v.get<std::string>());
        }
        // A parsed value with more than 18 fraction digits is refused outright, before the range
        // check.
        if (!d || d->scale > 18) wrong_kind(field, "a decimal number");
        if (!d->fits(n.precision, n.scale)) {
            // Builds the bound for the message. For bpm, NUMERIC(6, 2), units reaches 10^6, and
            // the largest value is made from 999999 units at scale 2. The loop stops at 18 digits
            // so that units stays within int64.
            int64_t units = 1;
            for (int i = 0; i < n.precision && i < 18; ++i) units *= 10;
            const Decimal largest{units - 1, n.scale};
            wrong_kind(field, "a number from -" + largest.to_string() + " to " + largest.to_string());
        }
        // Rescaling to the column's scale means field()'s equality test compares like with like,
        // so resending the stored bpm is not seen as a change.
        return d->rescaled(n.scale);
    }
};

template <>
struct Converter<Uuid> {
    static Uuid from(std::string_view field, const db::Json& v, Numeric) {
        // Only strings are accepted. A number or a malformed text both end in wrong_kind.
        if (v.is_string()) {
            if (auto u = Uuid::parse(v.get<std::string>())) return *u;
        }
        wrong_kind(field, "a UUID");
    }
};

template <>
struct Converter<Date> {
    static Date from(std::string_view field, const db::Json& v, Numeric) {
        if (v.is_string()) {
            if (auto d = Date::parse(v.get<std::string>())) return *d;
        }
        wrong_kind(field, "a date (YYYY-MM-DD)");
    }
};

template <>
struct Converter<db::StringList> {
    static db::StringList from(std::string_view field, const db::Json& v, Numeric) {
        // One non-text element refuses the whole list. An empty array gives an empty list.
        if (!v.is_array()) wrong_kind(field, "a list of texts");
        db::StringList out;
        for (const auto& e : v) {
            if (!e.is_string()) wrong_kind(field, "a list of texts");
            out.push_back(e.get<std::string>());
        }
        return out;
    }
};

template <class E>
E enum_from(std::string_view field, const db::Json& v) {
    if (v.is_string()) {
        // Accepts either the member's name or its value. When neither matches, the message lists
        // every value from all_values.
        if (auto e = db::from_name_or_value<E>(v.get_ref<const std::string&>())) return *e;
    }
    std::string expected = "one of";
    bool first = true;
    for (const auto& value : db::all_values<E>()) {
        expected += (first ? " " : ", ") + value;
        first = false;
    }
    wrong_kind(field, expected);
}

template <class T>
T convert(std::string_view field, const db::Json& v, Numeric n) {
    // Database enums go to enum_from and every other type to its Converter. The choice is made at
    // compile time, so no Converter is needed for enums.
    if constexpr (db::is_db_enum_v<T>)
        return enum_from<T>(field, v);
    else
        return Converter<T>::from(field, v, n);
}

template <class T>
struct ValueOf {
    static T from(std::string_view field, const db::Json& v, Numeric n) {
        // A required field refuses null. The optional specialisation below turns null into "no
        // value", which clears the field.
        if (v.is_null()) wrong_kind(field, "a value");
        return convert<T>(field, v, n);
    }
};
template <class T>
struct ValueOf<std::optional<T>> {
    static std::optional<T> from(std::string_view field, const db::Json& v, Numeric n) {
        if (v.is_null()) return std::nullopt;
        return convert<T>(field, v, n);
    }
};

// ---- the settable columns of a project --------------------------------------------------------

struct ProjectField {
    std::string_view name;
    // Converts the value; assigns it and returns true when it differs from the current one.
    std::function<bool(Project&, const db::Json&)> assign;
};

template <class T>
ProjectField field(std::string_view name, T Project::*member, Numeric numeric = {}) {
    // The lambda captures the field's name, member pointer and precision. It converts before it
    // compares, so a value that converts to the current one, such as an enum given by name instead
    // of value, counts as unchanged and is not written.
    return {name, [name, member, numeric](Project& p, const db::Json& v) {
                T value = ValueOf<T>::from(name, v, numeric);
                if (p.*member == value) return false;
                p.*member = std::move(value);
                return true;
            }};
}

const std::vector<ProjectField>& project_fields() {
    // Built once on first use. Columns missing from this list, such as the id, cannot be set
    // through FieldValues; bpm is the only entry with a declared precision.
    static const std::vector<ProjectField> fields = {
        field("internal_code", &Project::internal_code),
        field("working_title", &Project::working_title),
        field("final_title", &Project::final_title),
        field("artist_id", &Project::artist_id),
        field("producer_name", &Project::producer_name),
        field("featured_artists", &Project::featured_artists),
        field("alternate_titles", &Project::alternate_titles),
        field("description", &Project::description),
        field("bpm", &Project::bpm, {6, 2}),  // NUMERIC(6, 2)
        field("musical_key", &Project::musical_key),
        field("time_signature", &Project::time_signature),
        field("genre", &Project::genre),
        field("subgenre", &Project::subgenre),
        field("mood", &Project::mood),
        field("energy", &Project::energy),
        field("language", &Project::language),
        field("instruments", &Project::instruments),
        field("vocal_style", &Project::vocal_style),
        field("similar_artists", &Project::similar_artists),
        field("notes", &Project::notes),
        field("state", &Project::state),
        field("fl_project_path", &Project::fl_project_path),
        field("fl_project_zip_path", &Project::fl_project_zip_path),
        field("project_root_path", &Project::project_root_path),
        field("current_mix_asset_version_id", &Project::current_mix_asset_version_id),
        field("current_master_asset_version_id", &Project::current_master_asset_version_id),
        field("approval_status", &Project::approval_status),
        field("revision_notes", &Project::revision_notes),
        field("split_confirmed", &Project::split_confirmed),
        field("sample_clearance_status", &Project::sample_clearance_status),
        field("one_stop_clearance_status", &Project::one_stop_clearance_status),
        field("pro_registration_status", &Project::pro_registration_status),
        field("master_owner", &Project::master_owner),
        field("composition_owner", &Project::composition_owner),
        field("release_type", &Project::release_type),
        field("release_date", &Project::release_date),
        field("distributor", &Project::distributor),
        field("isrc", &Project::isrc),
        field("upc", &Project::upc),
        field("explicit_status", &Project::explicit_status),
        field("artwork_asset_version_id", &Project::artwork_asset_version_id),
        field("release_description", &Project::release_description),
        field("release_readiness_status", &Project::release_readiness_status),
    };
    return fields;
}

const ProjectField* find_field(std::string_view name) {
    // A linear scan over the field table that returns nullptr for an unknown name. Callers decide
    // whether that is an error.
    for (const auto& f : project_fields())
        if (f.name == name) return &f;
    return nullptr;
}

std::string ascii_lower(std::string_view text) {
    // Only A to Z are folded, and every other byte, non-ASCII included, is left alone. This
    // matches SQLite's built-in lower(), which the queries compare against.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool code_exists(db::Session& session, const std::string& code) {
    // Compares exact text, so "PRJ-7" and "PRJ-0007" count as different codes here.
    return db::count<Project>(session, "WHERE internal_code = ?", code) > 0;
}

}  // namespace

std::string format_internal_code(long long number) {
    // Pads to at least four digits: 7 gives "PRJ-0007", while 12345 gives "PRJ-12345" with no cut.
    std::string digits = std::to_string(number);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return std::string(CODE_PREFIX) + digits;
}

std::string next_internal_code(db::Session& session) {
    long long highest = 0;
    auto st = session.prepare("SELECT internal_code FROM projects WHERE substr(internal_code, 1, 4) = ?");
    st->bind(1, std::string(CODE_PREFIX));
    // With codes "PRJ-0007", "PRJ-12" and "PRJ-abc" stored, the highest number is 12 and the next
    // code is "PRJ-0013". Non-digit suffixes are skipped.
    while (st.step()) {
        std::string code = st.column(0).getString();
        std::string_view digits = std::string_view(code).substr(CODE_PREFIX.size());
        // Runs longer than 18 digits are skipped, so std::stoll never sees a value beyond the
        // int64 range.
        if (digits.empty() || digits.size() > MAX_CODE_DIGITS) continue;
        bool numeric = true;
        for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
        if (!numeric) continue;
        long long n = std::stoll(std::string(digits));
        if (n > highest) highest = n;
    }
    // With no matching codes, highest stays 0 and the first code is "PRJ-0001".
    long long next = highest + 1;
    // A stored code with the same number written differently cannot take the slot, but check
    // the exact text all the same.
    while (code_exists(session, format_internal_code(next))) ++next;
    return format_internal_code(next);
}

Project create_project(db::Session& session, const std::string& working_title, const std::optional<Uuid>& artist_id,
                       const std::optional<Uuid>& user_id, const FieldValues& fields) {
    Project project;
    for (const auto& [name, value] : fields) {
        // These four are set from the other arguments below; letting fields set them as well would
        // be overwritten anyway, so it is refused.
        if (name == "internal_code" || name == "working_title" || name == "artist_id" || name == "state")
            throw ValueError("Project field '" + name + "' is set by project creation itself.");
        const ProjectField* f = find_field(name);
        if (!f) throw ValueError("Unknown project field '" + name + "'.");
        // Extra fields are converted onto a fresh project before any query runs, so a bad value
        // throws before a code is taken or a row is written.
        f->assign(project, value);
    }
    project.internal_code = next_internal_code(session);
    project.working_title = trim(working_title);
    project.artist_id = artist_id;
    project.state = ProjectState::IDEA;
    db::insert(session, project);
    audit::log_event(session, "project.created",
                     "Project '" + project.working_title + "' (" + project.internal_code + ") created.",
                     about(user_id, "Project", project.id));
    return project;
}

Project& update_project(db::Session& session, Project& project, const FieldValues& fields,
                        const std::optional<Uuid>& user_id) {
    // Convert everything on a copy first, so that a bad value leaves the project as it was.
    Project updated = project;
    std::vector<std::string> changed;
    for (const auto& [name, value] : fields) {
        const ProjectField* f = find_field(name);
        // Names not in the field table are skipped without error, and a value equal to the current
        // one is not counted as a change.
        if (!f || !f->assign(updated, value)) continue;
        // A name given twice is listed once, and the later value is the one applied.
        if (std::find(changed.begin(), changed.end(), name) == changed.end()) changed.push_back(name);
    }
    // With no real change there is no update and no audit event, and the caller's project stays
    // untouched.
    if (changed.empty()) return project;
    project = std::move(updated);
    db::update(session, project);
    std::string list;
    db::Json names = db::Json::array();
    for (const auto& name : changed) {
        if (!list.empty()) list += ", ";
        list += name;
        names.push_back(name);
    }
    db::Json metadata = db::Json::object();
    metadata["changed_fields"] = names;
    audit::log_event(session, "project.updated",
                     "Project '" + project.working_title + "' updated fields: " + list + ".",
                     about(user_id, "Project", project.id, metadata));
    return project;
}

Project& change_project_state(db::Session& session, Project& project, ProjectState new_state,
                              const std::optional<Uuid>& user_id, const std::optional<std::string>& note) {
    const auto index = static_cast<size_t>(new_state);
    // Catches a ProjectState made from an integer beyond the known states before it is stored.
    if (index >= models::DEFAULT_PROJECT_STATES.size())
        throw InvalidStateTransition("Unknown project state: " + std::to_string(index));
    // Moving to the current state writes nothing and logs nothing.
    if (new_state == project.state) return project;
    std::string old_value = db::value_str(project.state);
    project.state = new_state;
    db::update(session, project);
    std::string new_value = db::value_str(new_state);
    db::Json metadata = db::Json::object();
    metadata["from"] = old_value;
    metadata["to"] = new_value;
    // The audit metadata always carries a "note" key, set to null when no note was given.
    metadata["note"] = note ? db::Json(*note) : db::Json(nullptr);
    audit::log_event(session, "project.state_changed",
                     "Project '" + project.working_title + "' moved from " + old_value + " to " + new_value + ".",
                     about(user_id, "Project", project.id, metadata));
    return project;
}

Project& change_project_state(db::Session& session, Project& project, std::string_view new_state,
                              const std::optional<Uuid>& user_id, const std::optional<std::string>& note) {
    const auto& states = models::DEFAULT_PROJECT_STATES;
    // Unknown text throws InvalidStateTransition before any conversion. Known text goes through
    // the enum overload, with its same-state and audit rules.
    if (std::find(states.begin(), states.end(), new_state) == states.end())
        throw InvalidStateTransition("Unknown project state: " + std::string(new_state));
    return change_project_state(session, project, *db::from_value<ProjectState>(new_state), user_id, note);
}

Tag get_or_create_tag(db::Session& session, const std::string& name, const std::optional<std::string>& category) {
    // Matched on the trimmed, ASCII-lowered name, so "Rock " finds an existing "rock". When
    // several tags match, the oldest wins. category is used only when a new tag is created; an
    // existing tag keeps its own.
    std::string trimmed = trim(name);
    // lower() folds ASCII letters only; the comparison is made in the same way on both sides.
    if (auto tag =
            db::select_one<Tag>(session, "WHERE lower(name) = ? ORDER BY created_at, rowid", ascii_lower(trimmed)))
        return *tag;
    Tag tag;
    tag.name = trimmed;
    tag.category = category;
    db::insert(session, tag);
    return tag;
}

void set_project_tags(db::Session& session, const Project& project, const std::vector<std::string>& names) {
    // All existing links are removed first, so the names replace the project's tags rather than
    // adding to them. An empty list leaves the project with no tags.
    db::execute(session, "DELETE FROM project_tags WHERE project_id = ?", project.id);
    std::unordered_set<Uuid> linked;
    for (const auto& name : names) {
        // Blank names are skipped rather than creating an empty tag.
        if (trim(name).empty()) continue;
        Tag tag = get_or_create_tag(session, name);
        // Names that resolve to the same tag, such as "Rock" and "rock", make only one link.
        if (!linked.insert(tag.id).second) continue;
        ProjectTag link;
        link.project_id = project.id;
        link.tag_id = tag.id;
        db::insert(session, link);
    }
}

namespace {

// The filter's conditions as a WHERE clause over ?1 (artist), ?2 (state) and ?3 (search), and
// their values.
struct ProjectConditions {
    std::optional<std::string> state;
    std::optional<std::string> search;

    explicit ProjectConditions(const ProjectFilter& filter) {
        // The state is bound by its name from to_name, which is what the state column is compared
        // against here.
        if (filter.state) state = std::string(db::to_name(*filter.state));
        if (filter.search) {
            std::string trimmed = trim(*filter.search);
            // A search that is blank after trimming sets no condition at all.
            if (!trimmed.empty()) search = ascii_lower(trimmed);
        }
    }

    // instr() takes the search text literally: "%" and "_" are ordinary characters here, and
    // lower() folds ASCII letters like the lowering of the search text above.
    static constexpr const char* WHERE =
        "WHERE (?1 IS NULL OR artist_id = ?1) AND (?2 IS NULL OR state = ?2)"
        " AND (?3 IS NULL OR instr(lower(working_title), ?3) > 0"
        " OR instr(lower(coalesce(final_title, '')), ?3) > 0"
        " OR instr(lower(internal_code), ?3) > 0)";
};

}  // namespace

std::vector<Project> list_projects(db::Session& session, const ProjectFilter& filter) {
    const ProjectConditions where(filter);
    // The id breaks ties so that windows never overlap.
    constexpr const char* ORDER = " ORDER BY updated_at DESC, id";
    // Without a limit or a positive offset, one plain select does the work and no window is
    // needed.
    if (!filter.limit && filter.offset <= 0)
        return db::select<Project>(session, ProjectConditions::WHERE + std::string(ORDER), filter.artist_id,
                                   where.state, where.search);
    // A window is found over the sort columns alone and only the projects in it are read whole
    // (sorting whole rows costs far more).
    return db::select<Project>(session,
                               std::string("WHERE rowid IN (SELECT rowid FROM projects ") + ProjectConditions::WHERE +
                                   ORDER + " LIMIT ?4 OFFSET ?5)" + ORDER,
                               filter.artist_id, where.state, where.search, filter.limit.value_or(-1),
                               std::max<int64_t>(filter.offset, 0));
}

int64_t count_projects(db::Session& session, const ProjectFilter& filter) {
    // Same conditions with no order or window, so the total agrees with what list_projects would
    // return unpaged.
    const ProjectConditions where(filter);
    auto st = session.prepare(std::string("SELECT count(*) FROM projects ") + ProjectConditions::WHERE);
    db::bind_all(st.raw(), filter.artist_id, where.state, where.search);
    st.step();
    return st.column(0).getInt64();
}

std::shared_ptr<const ProjectPage> project_page(db::Session& session, ProjectFilter filter, int64_t page,
                                                int64_t per_page) {
    // The key covers every input, including whether a search was given, so different filters or
    // pages never share a remembered result.
    const std::string key = nlohmann::json::array({filter.artist_id ? filter.artist_id->hex() : "",
                                                   filter.state ? std::string(db::to_name(*filter.state)) : "",
                                                   filter.search.value_or(""), filter.search.has_value(), page, per_page})
                                .dump();
    return session.remembered<ProjectPage>("catalog.project_page " + key, [&](db::Session& s) {
        ProjectPage out;
        out.total = count_projects(s, filter);
        // With 45 projects and 20 per page, last_page is 3, page 7 is clamped to 3, and the offset
        // is 40. With no projects there is still page 1 at offset 0.
        out.last_page = std::max<int64_t>(1, (out.total + per_page - 1) / per_page);
        out.page = std::clamp<int64_t>(page, 1, out.last_page);
        out.offset = (out.page - 1) * per_page;
        filter.limit = per_page;
        filter.offset = out.offset;
        out.projects = list_projects(s, filter);
        return out;
    });
}

const ProjectChoice* ProjectChoices::find(const Uuid& id) const {
    // A binary search, which needs by_id_ sorted by id; project_choices sorts it.
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id, [](const auto& e, const Uuid& u) { return e.first < u; });
    return it != by_id_.end() && it->first == id ? &list[it->second] : nullptr;
}

const ProjectChoice* ProjectChoices::named(std::string_view text) const {
    const std::string wanted = trim(std::string(text));
    if (wanted.empty()) return nullptr;
    auto same_letters = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    auto by_code = [&](std::string_view code) -> const ProjectChoice* {
        for (const auto& p : list)
            if (same_letters(p.internal_code, code)) return &p;
        return nullptr;
    };
    // "title (code)": the code in the last parentheses decides.
    if (wanted.back() == ')') {
        if (const size_t open = wanted.rfind(" ("); open != std::string::npos)
            if (const auto* p = by_code(std::string_view(wanted).substr(open + 2, wanted.size() - open - 3))) return p;
    }
    if (const auto* p = by_code(wanted)) return p;
    const ProjectChoice* exact = nullptr;
    const ProjectChoice* loose = nullptr;
    int exact_count = 0, loose_count = 0;
    for (const auto& p : list) {
        // Exact titles are counted and ASCII-case-insensitive ones separately, so a name is only
        // chosen when it is unique.
        if (p.working_title == wanted) exact = &p, ++exact_count;
        if (same_letters(p.working_title, wanted)) loose = &p, ++loose_count;
    }
    // Two exact matches give nullptr at once, without falling back to the case-insensitive match.
    if (exact_count) return exact_count == 1 ? exact : nullptr;
    return loose_count == 1 ? loose : nullptr;
}

std::shared_ptr<const ProjectChoices> project_choices(db::Session& session) {
    return session.remembered<ProjectChoices>("catalog.project_choices", [](db::Session& s) {
        // The choice list comes out ordered by title, with the code deciding between equal titles.
        auto st = s.prepare("SELECT id, working_title, internal_code FROM projects ORDER BY working_title, internal_code");
        ProjectChoices out;
        while (st.step())
            out.list.push_back({db::Codec<Uuid>::read(st.column(0)), st.column(1).getString(), st.column(2).getString()});
        out.by_id_.reserve(out.list.size());
        for (size_t i = 0; i < out.list.size(); ++i) out.by_id_.emplace_back(out.list[i].id, i);
        // Sorting the id-to-index pairs here is what makes find's binary search valid.
        std::sort(out.by_id_.begin(), out.by_id_.end());
        return out;
    });
}

Artist create_artist(db::Session& session, const std::string& name, const std::optional<Uuid>& user_id,
                     const ArtistFields& fields) {
    Artist artist;
    artist.name = trim(name);
    artist.alias = fields.alias;
    artist.bio = fields.bio;
    artist.contact_email = fields.contact_email;
    artist.notes = fields.notes;
    db::insert(session, artist);
    audit::log_event(session, "artist.created", "Artist '" + artist.name + "' created.",
                     about(user_id, "Artist", artist.id));
    return artist;
}

Track create_track(db::Session& session, const Project& project, const std::string& title, const TrackFields& fields) {
    // Only the project's id is used, and no audit event is written for a new track.
    Track track;
    track.project_id = project.id;
    track.title = trim(title);
    track.track_number = fields.track_number;
    track.duration_seconds = fields.duration_seconds;
    track.isrc = fields.isrc;
    track.notes = fields.notes;
    db::insert(session, track);
    return track;
}

}  // namespace corvalane::services::catalog
