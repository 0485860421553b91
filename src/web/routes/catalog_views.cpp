/*
 * Turns catalog rows into the JSON maps the templates read: label and number texts, project select
 * or suggestion fields, project list rows and the sectioned project page. project_page loads the
 * project's rows and media, keeps a head ("project", "states") in a value remembered by the
 * session, and renders the sections through render_sections. render_sections lends the page's data
 * to the section builders and removes the keys they added afterwards. Every section after the
 * first is remembered under a key built from project, user, CSRF token and FFmpeg availability.
 * The first section is rendered again on each view unless the remembered sections were computed in
 * that call, and a refused edit renders every section afresh and remembers none of them.
 */
#include "web/routes/catalog_views.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "audio/ffmpeg.hpp"
#include "core/text.hpp"
#include "services/loudness.hpp"
#include "services/waveform.hpp"
#include "web/deps.hpp"
#include "web/templates.hpp"

namespace corvalane::web::catalog_views {

using models::Project;
using models::ProjectState;
using nlohmann::json;

namespace {

// The text for an input's value attribute: the stored text or nothing.
std::string input_text(const std::optional<std::string>& v) { return v ? *v : std::string(); }

// A separator goes in only once `out` is non-empty, so leading empty items add none: {"", "a"}
// gives "a", while {"a", ""} gives "a, ".
std::string join(const std::vector<std::string>& items, const std::string& sep = ", ") {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += sep;
        out += item;
    }
    return out;
}

// The project page's sections, in page order.
constexpr ProjectSection PROJECT_SECTIONS[] = {
    {"overview", "Overview", "catalog/project/overview.html", build_overview_section},
    {"details", "Details", "catalog/project/details.html", build_details_section},
    {"rights", "Rights", "catalog/project/rights.html", build_rights_section},
    {"assets", "Assets", "catalog/project/assets.html", build_assets_section},
};

// The project as the page's head and its sections show it: texts for display, and the raw texts
// ("*_input") for the edit forms.
json project_view(const services::catalog::ProjectDetail& detail) {
    const Project& p = detail.project;
    std::vector<std::string> tag_names;
    for (const auto& t : detail.tags) tag_names.push_back(t.name);
    std::string state(db::to_value(p.state));
    // Absent optional values become JSON null rather than empty strings, so templates can test
    // them; list fields are joined with ", ".
    json project = {
        {"id", p.id.str()},
        {"url", project_url(p)},
        {"internal_code", p.internal_code},
        {"working_title", p.working_title},
        {"state", state},
        {"state_label", choice_label(state)},
        {"state_badge", state_badge(p.state)},
        {"artist_id", p.artist_id ? json(p.artist_id->str()) : json(nullptr)},
        {"artist_name", detail.artist ? json(detail.artist->name) : json(nullptr)},
        {"bpm", p.bpm ? json(p.bpm->to_string()) : json(nullptr)},
        {"bpm_text", p.bpm ? json(plain_decimal(*p.bpm)) : json(nullptr)},
        {"energy", p.energy ? json(std::to_string(*p.energy)) : json(nullptr)},
        {"time_signature", p.time_signature},
        {"split_confirmed", p.split_confirmed},
        {"featured_artists", join(p.featured_artists)},
        {"alternate_titles", join(p.alternate_titles)},
        {"instruments", join(p.instruments)},
        {"similar_artists", join(p.similar_artists)},
        {"tags_text", join(tag_names)},
        {"created_text", local_time_text(p.created_at)},
        {"updated_text", local_time_text(p.updated_at)},
        {"explicit_label", choice_label(db::to_value(p.explicit_status))},
        {"pro_label", choice_label(db::to_value(p.pro_registration_status))},
        {"sample_clearance_label", choice_label(db::to_value(p.sample_clearance_status))},
        {"one_stop_clearance_label", choice_label(db::to_value(p.one_stop_clearance_status))},
        {"release_date", p.release_date ? json(p.release_date->to_string()) : json(nullptr)},
        {"release_type_label", p.release_type ? json(choice_label(db::to_value(*p.release_type))) : json(nullptr)},
    };
    // Optional texts: the value when set (for display) and the raw text (for inputs).
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"final_title", &p.final_title},
        {"producer_name", &p.producer_name},
        {"description", &p.description},
        {"musical_key", &p.musical_key},
        {"genre", &p.genre},
        {"subgenre", &p.subgenre},
        {"mood", &p.mood},
        {"language", &p.language},
        {"vocal_style", &p.vocal_style},
        {"notes", &p.notes},
        {"fl_project_path", &p.fl_project_path},
        {"fl_project_zip_path", &p.fl_project_zip_path},
        {"project_root_path", &p.project_root_path},
        {"revision_notes", &p.revision_notes},
        {"master_owner", &p.master_owner},
        {"composition_owner", &p.composition_owner},
        {"distributor", &p.distributor},
        {"isrc", &p.isrc},
        {"upc", &p.upc},
        {"release_description", &p.release_description},
    };
    // Each text gets two keys with different empties: an unset or empty genre gives "genre": null
    // (via optional_text) but "genre_input": "".
    for (const auto& [name, value] : texts) {
        project[name] = optional_text(*value);
        project[std::string(name) + "_input"] = input_text(*value);
    }
    // The remaining edit-form fields, under the same "<field>_input" names.
    project["working_title_input"] = p.working_title;
    project["time_signature_input"] = p.time_signature;
    // These copy display keys built above, so they must follow the initializer; an unset bpm or
    // energy leaves the input null, not "".
    project["bpm_input"] = project["bpm_text"];
    project["energy_input"] = project["energy"];
    project["tags_input"] = project["tags_text"];
    // The list inputs reuse the ", "-joined display texts, so the edit form shows the same
    // comma-separated form.
    for (const char* name : {"featured_artists", "alternate_titles", "instruments", "similar_artists"})
        project[std::string(name) + "_input"] = project[name];
    return project;
}

}  // namespace

// ---- shared texts ------------------------------------------------------------------------------

json optional_text(const std::optional<std::string>& v) { return v && !v->empty() ? json(*v) : json(nullptr); }

// Keeps the date and the hours and minutes of the local ISO text: "YYYY-MM-DDTHH:MM:SS+hh:mm"
// becomes "YYYY-MM-DD HH:MM".
std::string local_time_text(const Timestamp& ts) {
    std::string iso = format_local_iso_offset(ts.to_system());
    // A local text too short to slice falls back to the first 16 characters of the database form.
    if (iso.size() < 16) return ts.to_db().substr(0, 16);
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// The test comes before rounding, so 59.97 prints as "60.0 s" rather than "1:00"; 222 gives "3:42"
// and 3723 gives "1:02:03".
std::string duration_text(double seconds) {
    if (seconds < 60.0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
        return buf;
    }
    // Rounded to whole seconds: 90.6 becomes 91 and prints "1:31".
    const long total = std::lround(seconds);
    char buf[32];
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    return buf;
}

std::string sample_rate_text(int64_t hz) {
    // Whole kilohertz drop the decimal (48000 gives "48 kHz"); others keep one place (44100 gives
    // "44.1 kHz").
    if (hz % 1000 == 0) return std::to_string(hz / 1000) + " kHz";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f kHz", static_cast<double>(hz) / 1000.0);
    return buf;
}

namespace {
// The projects as the <option> markup of a select, each labelled "working title (code)", or the
// title alone without with_code; the selected one may be given in either UUID form.
std::string project_options(const std::vector<services::catalog::ProjectChoice>& projects,
                            const std::string& selected, bool with_code) {
    // An empty or unparsable selection selects nothing. The match compares parsed ids, so
    // differences in how the same UUID is written do not matter.
    const std::optional<Uuid> chosen = selected.empty() ? std::nullopt : Uuid::parse(selected);
    std::string out;
    for (const auto& p : projects) {
        out += "<option value=\"";
        out += p.id.str();
        out += chosen && p.id == *chosen ? "\" selected>" : "\">";
        // Titles and codes are HTML-escaped here because the result is inserted as markup.
        text::append_html_escaped(out, p.working_title);
        if (with_code) {
            out += " (";
            text::append_html_escaped(out, p.internal_code);
            out += ')';
        }
        out += "</option>";
    }
    return out;
}

// project_field's "list" value and project_datalist's id must be the same string for the browser
// to connect them.
const char* const PROJECT_LIST_ID = "project-choices";

// Not escaped: project_datalist escapes it when writing markup, and posted_project relies on the
// same text coming back.
std::string project_label(const services::catalog::ProjectChoice& p) {
    return p.working_title + " (" + p.internal_code + ")";
}
}  // namespace

// The field's shape depends on the same threshold that project_datalist uses, so a text field
// always has a datalist on the page to point at.
json project_field(db::Session& session, const std::string& chosen, bool with_code) {
    const auto projects = services::catalog::project_choices(session);
    // At most LONG_PROJECT_LIST projects (50) stay a select; the 51st project switches every field
    // to a text field.
    if (projects->list.size() <= LONG_PROJECT_LIST) return {{"options", project_options(projects->list, chosen, with_code)}};
    std::string value = chosen;
    // A chosen id that parses and names a known project shows as its label; any other text, such
    // as a refused post, is shown as it came.
    if (const auto id = Uuid::parse(chosen))
        if (const auto* p = projects->find(*id)) value = project_label(*p);
    return {{"list", PROJECT_LIST_ID}, {"value", std::move(value)}};
}

std::string project_datalist(db::Session& session) {
    // Remembered by the session under one fixed key, so every project field on a page shares one
    // list. For a short catalogue it is the empty string, which matches project_field choosing a
    // select.
    return *session.remembered<std::string>("views.project_datalist", [](db::Session& s) {
        const auto projects = services::catalog::project_choices(s);
        std::string out;
        if (projects->list.size() <= LONG_PROJECT_LIST) return out;
        // A rough estimate of 48 bytes per option, to avoid repeated growth on long catalogues.
        out.reserve(projects->list.size() * 48);
        out += "<datalist id=\"";
        out += PROJECT_LIST_ID;
        out += "\">";
        for (const auto& p : projects->list) {
            out += "<option value=\"";
            text::append_html_escaped(out, project_label(p));
            out += "\">";
        }
        out += "</datalist>";
        return out;
    });
}

std::string posted_project(db::Session& session, const std::string& text) {
    // Empty text and anything that parses as a UUID pass through untouched; only other text is
    // treated as a typed or picked label.
    if (text.empty() || Uuid::parse(text)) return text;
    // The list is kept alive here: a session that writes gets one of its own, kept nowhere else.
    const auto projects = services::catalog::project_choices(session);
    const auto* p = projects->named(text);
    // An unknown name comes back unchanged, leaving the error to the form's own id check.
    return p ? p->id.str() : text;
}

std::string choice_label(std::string_view value) {
    static const std::map<std::string_view, std::string_view> SPECIAL = {
        {"fl_project", "FL Studio project"},
        {"fl_project_zip", "FL Studio project (zip)"},
        {"one_stop", "One-stop"},
        {"acapella", "A cappella"},
    };
    // The SPECIAL table takes precedence; without it, "fl_project" would come out as "Fl project"
    // and "one_stop" as "One stop".
    if (auto it = SPECIAL.find(value); it != SPECIAL.end()) return std::string(it->second);
    std::string out;
    // Only ASCII is changed: underscores become spaces and A–Z are lowercased, so "RELEASE_READY"
    // becomes "release ready" before capitalising.
    for (char c : value) {
        if (c == '_')
            c = ' ';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    // Only an ASCII lowercase first character is capitalised; an empty value stays "".
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string state_badge(ProjectState state) {
    switch (state) {
        case ProjectState::IDEA:
        case ProjectState::ARCHIVED:
            return "badge-neutral";
        case ProjectState::MIX:
        case ProjectState::MASTER:
            return "badge-accent";
        case ProjectState::RELEASE_READY:
        case ProjectState::SCHEDULED:
        case ProjectState::RELEASED:
            return "badge-success";
        case ProjectState::ON_HOLD:
            return "badge-warning";
        // Any state not listed above, including values added to the enumeration later, gets
        // "badge-info".
        default:
            return "badge-info";
    }
}

std::string plain_decimal(const Decimal& value) { return value.to_plain_string(); }

std::string project_url(const Project& project) { return "/projects/" + project.id.str(); }

// Shares the formatting helpers with project_view, so the list and the page show the same texts. A
// null artist_name becomes JSON null.
json project_summary(const Project& p, const std::string* artist_name) {
    std::string state(db::to_value(p.state));
    return {
        {"id", p.id.str()},
        {"url", project_url(p)},
        {"internal_code", p.internal_code},
        {"working_title", p.working_title},
        {"final_title", optional_text(p.final_title)},
        {"artist_name", artist_name ? json(*artist_name) : json(nullptr)},
        {"state", state},
        {"state_label", choice_label(state)},
        {"state_badge", state_badge(p.state)},
        {"genre", optional_text(p.genre)},
        {"bpm_text", p.bpm ? json(plain_decimal(*p.bpm)) : json(nullptr)},
        {"musical_key", optional_text(p.musical_key)},
        {"updated_text", local_time_text(p.updated_at)},
    };
}

// ---- the project page --------------------------------------------------------------------------

json waveform_view(db::Session& session, const config::Settings& settings, const models::AssetVersion& version) {
    auto picture = services::waveform::version_picture(session, settings, version);
    // A version without a picture yields null, which the header documents as "no waveform".
    if (!picture) return nullptr;
    return {{"path", picture->svg_path}, {"width", picture->width}, {"id", version.id.hex()}};
}

const std::string& loudness_targets_text() {
    // Built once on first call and kept for the life of the process. Each target is appended as ",
    // name N LUFS"; the first one gets an empty prefix, leaving only the space after the colon.
    // The result reads "For reference: A x LUFS, B y LUFS; true peak at most z dBFS.".
    static const std::string text = [] {
        std::string out = "For reference:";
        bool first = true;
        for (const auto& t : services::loudness::STREAMING_TARGETS) {
            char buf[64];
            // %.0f rounds each target to whole LUFS.
            std::snprintf(buf, sizeof buf, "%s %s %.0f LUFS", first ? "" : ",", t.service, t.lufs);
            out += buf;
            first = false;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "; true peak at most %.0f dBFS.", services::loudness::TRUE_PEAK_CEILING_DBFS);
        return out + buf;
    }();
    return text;
}

namespace {

// The waveform of the page's player (a file of the user's, read afresh) and what the loudness
// buttons need.
void add_listening_keys(Request& req, const services::media::ProjectMedia& media, bool ffmpeg_available,
                        json& view) {
    const auto& settings = *req.settings();
    // The waveform is attached only where a builder has already placed media.audio as an object,
    // so this must run after the builders.
    if (media.audio && view["media"].is_object() && view["media"]["audio"].is_object())
        view["media"]["audio"]["waveform"] = waveform_view(req.session(), settings, *media.audio);
    view["ffmpeg_available"] = ffmpeg_available;
    view["ffmpeg_missing"] = services::loudness::FFMPEG_MISSING_MESSAGE;
    view["loudness_targets"] = loudness_targets_text();
}

json section_entry(size_t i, std::string html) {
    // `i` indexes PROJECT_SECTIONS directly and must be below its size of four.
    return view_object("key", PROJECT_SECTIONS[i].key, "label", PROJECT_SECTIONS[i].label, "html", std::move(html));
}

}  // namespace

std::span<const ProjectSection> project_sections() { return PROJECT_SECTIONS; }

ProjectPage project_page(Request& req, const models::User& user, const Project& p, const RefusedEdit* refused) {
    auto& session = req.session();
    const auto& settings = *req.settings();
    const auto rows = services::catalog::project_rows(session, p);
    const auto media = services::media::project_media(session, p, settings);
    // Part of the remembered sections' key below, so a change in FFmpeg availability yields a
    // different entry.
    const bool ffmpeg = audio::recent_ffmpeg_status({settings.ffmpeg_path, settings.ffprobe_path}).available;

    ProjectPage page;
    json& data = page.data;
    // The base context comes first so that the page's own keys set next can replace any of the
    // same name.
    data = base_context(req, &user, "projects");
    data["request"] = view_object("path", req.path());
    data["title"] = p.working_title;
    data["csrf_token"] = get_csrf_token(req);
    // The head follows from the rows alone: built once per change of the data and lent to the
    // page and its sections, beneath their own values.
    const auto head = session.remembered<json>("catalog.project_head " + p.id.str(), [&](db::Session&) {
        return json{{"project", project_view(*rows)}, {"states", choices<ProjectState>(p.state)}};
    });
    // The head is rendered beneath `data`, so a "project" key set in `data` shadows the head's.
    page.shared.push_back(head);
    if (refused) {
        // A copy, because the remembered head is shared and must keep the stored values for later
        // views.
        json project = head->at("project");
        static constexpr std::string_view SUFFIX = "_input";
        for (auto it = project.begin(); it != project.end(); ++it) {
            const std::string& key = it.key();
            if (!key.ends_with(SUFFIX)) continue;
            // For "bpm_input", posted("bpm") is asked; where it yields a value, that text replaces
            // the stored one. Keys without a posted value keep the stored text.
            if (auto posted = refused->posted(key.substr(0, key.size() - SUFFIX.size()))) *it = *posted;
        }
        data["project"] = std::move(project);
        data["field_errors"] = refused->field_errors;
    }

    // Every section reads the head's keys and the keys of all builders. The page itself gets only
    // the head and the rendered sections, so the rows are converted for the templates once.
    // The first section ("live_section") shows the player and the artwork, whose files are checked
    // on every view; the others ("kept_sections") follow from the rows alone, so they are kept
    // until the data changes (per project, user, form token and whether FFmpeg is there), unless
    // a refused edit is shown.
    auto render_sections = [&](const services::catalog::ProjectDetail& detail, bool every) {
        // The builders only add keys: the sections' view is the page's data lent to them, and
        // the keys they added are taken out again before it goes back.
        std::vector<std::string> own_keys;
        // nlohmann::json objects keep their keys sorted by default (std::map), so this list is
        // sorted, and the binary_search below depends on that.
        for (auto it = data.begin(); it != data.end(); ++it) own_keys.push_back(it.key());
        // `data` is moved from until it is restored below. Nothing inside may read `data` in the
        // meantime: the builders and templates see only `view`.
        json view = std::move(data);
        std::vector<std::string> templates;
        // With `every`, all four builders run; otherwise only the overview is built, taking this
        // view's media in place of the rows'.
        if (every) {
            for (const auto& section : PROJECT_SECTIONS) {
                section.build(detail, view);
                templates.emplace_back(section.partial);
            }
        } else {
            build_overview_view(detail, media, view);
            templates.emplace_back(PROJECT_SECTIONS[0].partial);
        }
        add_listening_keys(req, media, ffmpeg, view);
        // The HTML comes back in template order, so html[0] is the overview section. The shared
        // head and kept sections are rendered beneath `view`.
        auto html = render_templates(templates, view, page.shared);
        for (auto it = view.begin(); it != view.end();)
            it = std::binary_search(own_keys.begin(), own_keys.end(), it.key()) ? std::next(it) : view.erase(it);
        data = std::move(view);
        return html;
    };
    // Every section, from the rows with the media of this view.
    auto render_all = [&] {
        // A copy, so that swapping in this view's project and media leaves the shared rows
        // untouched.
        services::catalog::ProjectDetail detail = *rows;
        detail.project = p;
        detail.media = media;
        auto html = render_sections(detail, true);
        json kept = json::array();
        // Starts at 1 because section 0 becomes "live_section", which is written into `data` as a
        // side effect.
        for (size_t i = 1; i < html.size(); ++i) kept.push_back(section_entry(i, std::move(html[i])));
        data["live_section"] = section_entry(0, std::move(html[0]));
        return kept;
    };
    if (refused) {
        // After a refused edit the sections carry posted values and errors, so they are rendered
        // fresh and not remembered.
        data["kept_sections"] = render_all();
        return page;
    }
    bool computed = false;
    const auto kept = session.remembered<json>(
        "catalog.project_sections " + p.id.str() + " " + user.id.str() + " " + data["csrf_token"].get<std::string>() +
            (ffmpeg ? " ffmpeg" : ""),
        [&](db::Session&) {
            // Marks that render_all ran in this call and has already set a fresh "live_section".
            computed = true;
            return json{{"kept_sections", render_all()}};
        });
    // When the sections came from the remembered value, only the overview is rendered from the
    // rows, with this view's media.
    if (!computed) data["live_section"] = section_entry(0, std::move(render_sections(*rows, false).front()));
    // The kept sections are pushed after the head and render beneath `data`, like the head.
    page.shared.push_back(kept);
    return page;
}

}  // namespace corvalane::web::catalog_views
