/*
 * Compiles the embedded marketing templates once and renders drafts from a map of named strings.
 * Each TEMPLATES row pairs a draft type with a title pattern, a file under FOLDER and the exact
 * keys its body reads. compiled_templates loads every file through resources::find and splits
 * titles and bodies into literal and key pieces with compile. It throws runtime_error for stray
 * braces, unknown, unlisted or unread keys, a missing file or a duplicate type.
 * build_project_context fills every context key from a project, its artist and an optional
 * release, using PLACEHOLDER where a value is missing. render then looks up the compiled pieces by
 * type and appends them with the context values substituted.
 */
#include "services/marketing_drafts.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/resources.hpp"
#include "db/orm.hpp"

namespace corvalane::services::marketing {

namespace {

using models::MarketingDraftType;
using T = MarketingDraftType;

// Prefix of each resource path; joined with a row's file name, e.g. FOLDER plus "sync_pitch.txt".
constexpr std::string_view FOLDER = "web/templates/marketing/drafts/";
// A marker ending in this suffix, such as "{artist_name without spaces}", inserts the value with
// its spaces removed.
constexpr std::string_view WITHOUT_SPACES = " without spaces";

// Every key of the draft context.
constexpr std::string_view CONTEXT_KEYS[] = {
    "artist_name", "working_title", "title",    "featured_artists", "genre",        "subgenre",        "mood",
    "bpm",         "musical_key",   "language", "vocal_style",      "instruments",  "similar_artists", "release_date",
    "distributor", "isrc",          "upc",      "explicit_status",  "release_type", "description",     "internal_code",
};

// The keys each body reads.
constexpr std::string_view RELEASE_ANNOUNCEMENT_KEYS[] = {"artist_name", "title", "release_type",     "release_date",
                                                          "genre",       "mood",  "featured_artists", "distributor"};
constexpr std::string_view INSTAGRAM_CAPTION_KEYS[] = {"title", "genre", "mood", "artist_name"};
constexpr std::string_view TIKTOK_CAPTION_KEYS[] = {"title", "genre"};
constexpr std::string_view YOUTUBE_DESCRIPTION_KEYS[] = {"artist_name", "title", "genre", "release_date",
                                                         "distributor"};
constexpr std::string_view SHORT_VIDEO_HOOK_KEYS[] = {"title", "mood", "bpm", "musical_key"};
constexpr std::string_view BEHIND_THE_SCENES_KEYS[] = {"title", "genre"};
constexpr std::string_view PRODUCTION_BREAKDOWN_KEYS[] = {"title", "bpm", "musical_key", "instruments", "vocal_style"};
constexpr std::string_view EMAIL_ANNOUNCEMENT_KEYS[] = {"title", "artist_name", "release_type", "release_date"};
constexpr std::string_view CREATOR_OUTREACH_KEYS[] = {"title", "genre", "bpm", "mood", "artist_name"};
constexpr std::string_view DJ_OUTREACH_KEYS[] = {"genre", "title", "bpm", "musical_key", "mood", "artist_name"};
constexpr std::string_view PLAYLIST_OUTREACH_KEYS[] = {"title", "artist_name",  "genre",
                                                       "mood",  "release_date", "distributor"};
constexpr std::string_view SYNC_PITCH_KEYS[] = {"title",       "artist_name", "genre",       "mood",           "bpm",
                                                "musical_key", "instruments", "vocal_style", "explicit_status"};
constexpr std::string_view PRESS_RELEASE_OUTLINE_KEYS[] = {"artist_name",  "title",       "genre",
                                                           "release_type", "distributor", "release_date"};
// Shared by the three campaign-plan types, so each of their bodies must read title and
// release_date and nothing else.
constexpr std::string_view CAMPAIGN_PLAN_KEYS[] = {"title", "release_date"};

// The template table: one row per draft type, in the order of the type.
constexpr DraftTemplate TEMPLATES[] = {
    {T::RELEASE_ANNOUNCEMENT, "Release Announcement -- {title}", "release_announcement.txt", RELEASE_ANNOUNCEMENT_KEYS},
    {T::INSTAGRAM_CAPTION, "Instagram Caption -- {title}", "instagram_caption.txt", INSTAGRAM_CAPTION_KEYS},
    {T::TIKTOK_CAPTION, "TikTok Caption -- {title}", "tiktok_caption.txt", TIKTOK_CAPTION_KEYS},
    {T::YOUTUBE_DESCRIPTION, "YouTube Description -- {title}", "youtube_description.txt", YOUTUBE_DESCRIPTION_KEYS},
    {T::SHORT_VIDEO_HOOK, "Short-Video Hooks -- {title}", "short_video_hook.txt", SHORT_VIDEO_HOOK_KEYS},
    {T::BEHIND_THE_SCENES, "Behind-the-Scenes Ideas -- {title}", "behind_the_scenes.txt", BEHIND_THE_SCENES_KEYS},
    {T::PRODUCTION_BREAKDOWN, "Production Breakdown Ideas -- {title}", "production_breakdown.txt",
     PRODUCTION_BREAKDOWN_KEYS},
    {T::EMAIL_ANNOUNCEMENT, "Email Announcement -- {title}", "email_announcement.txt", EMAIL_ANNOUNCEMENT_KEYS},
    {T::CREATOR_OUTREACH, "Creator Outreach -- {title}", "creator_outreach.txt", CREATOR_OUTREACH_KEYS},
    {T::DJ_OUTREACH, "DJ Outreach -- {title}", "dj_outreach.txt", DJ_OUTREACH_KEYS},
    {T::PLAYLIST_OUTREACH, "Playlist Outreach -- {title}", "playlist_outreach.txt", PLAYLIST_OUTREACH_KEYS},
    {T::SYNC_PITCH, "Sync Pitch -- {title}", "sync_pitch.txt", SYNC_PITCH_KEYS},
    {T::PRESS_RELEASE_OUTLINE, "Press Release Outline -- {title}", "press_release_outline.txt",
     PRESS_RELEASE_OUTLINE_KEYS},
    {T::FOUR_WEEK_CAMPAIGN, "4-Week Campaign Plan -- {title}", "four_week_campaign.txt", CAMPAIGN_PLAN_KEYS},
    {T::SIX_WEEK_CAMPAIGN, "6-Week Campaign Plan -- {title}", "six_week_campaign.txt", CAMPAIGN_PLAN_KEYS},
    {T::POST_RELEASE_CAMPAIGN, "Post-Release Campaign Plan -- {title}", "post_release_campaign.txt",
     CAMPAIGN_PLAN_KEYS},
};

// The key list for every title: a title may use only {title} and must use it.
constexpr std::string_view TITLE_KEYS[] = {"title"};

// ---- compiling ---------------------------------------------------------------------------------

// A piece of a compiled template: literal text, or a context key inserted as it is or without
// its spaces.
struct Piece {
    // For a key piece, this holds the key with any " without spaces" suffix already removed.
    std::string text;  // the literal, or the key
    bool is_key = false;
    bool without_spaces = false;
};

struct Compiled {
    std::vector<Piece> title;
    std::vector<Piece> body;
    // Used to reserve the output buffer before substitution.
    size_t size_hint = 0;  // the literal text's length
};

// The message names where the fault lies: the resource path for a body, the pattern itself for a
// title.
[[noreturn]] void fail(std::string_view where, const std::string& message) {
    throw std::runtime_error("Draft template " + std::string(where) + ": " + message);
}

// A linear search over the fixed list of context keys.
bool is_context_key(std::string_view key) {
    return std::find(std::begin(CONTEXT_KEYS), std::end(CONTEXT_KEYS), key) != std::end(CONTEXT_KEYS);
}

// Splits the text at its markers; every marker must name one of `keys`, and every one of `keys`
// must be read.
std::vector<Piece> compile(std::string_view where, std::string_view text, std::span<const std::string_view> keys) {
    // Tracing "Hi {title}!" gives the pieces "Hi ", the key title and "!".
    std::vector<Piece> pieces;
    std::vector<bool> used(keys.size(), false);
    size_t pos = 0;
    while (pos < text.size()) {
        // Both braces are looked for so that a lone closing brace is caught before any marker.
        const size_t open = text.find_first_of("{}", pos);
        if (open == std::string_view::npos) {
            pieces.push_back({std::string(text.substr(pos))});
            break;
        }
        if (text[open] == '}') fail(where, "a closing brace without a marker at offset " + std::to_string(open));
        if (open > pos) pieces.push_back({std::string(text.substr(pos, open - pos))});
        // The search also stops at a newline or another brace, so a marker cannot span lines or
        // nest; "{title" at a line end and "{a{b}" both fail as not closed.
        const size_t close = text.find_first_of("{}\n", open + 1);
        if (close == std::string_view::npos || text[close] != '}')
            fail(where, "the marker at offset " + std::to_string(open) + " is not closed");
        std::string_view marker = text.substr(open + 1, close - open - 1);
        Piece piece{"", true, false};
        // The length test keeps a marker that is only " without spaces" from being stripped to
        // nothing; it then fails as an unknown key.
        if (marker.size() > WITHOUT_SPACES.size() &&
            marker.substr(marker.size() - WITHOUT_SPACES.size()) == WITHOUT_SPACES) {
            piece.without_spaces = true;
            marker.remove_suffix(WITHOUT_SPACES.size());
        }
        // Unknown keys are reported before unlisted ones; reading a listed key more than once is
        // allowed.
        if (!is_context_key(marker)) fail(where, "unknown key {" + std::string(marker) + "}");
        const auto listed = std::find(keys.begin(), keys.end(), marker);
        if (listed == keys.end()) fail(where, "the key {" + std::string(marker) + "} is not in its key list");
        used[static_cast<size_t>(listed - keys.begin())] = true;
        piece.text = std::string(marker);
        pieces.push_back(std::move(piece));
        pos = close + 1;
    }
    // Every listed key must be read at least once, so an empty body fails whenever its list is not
    // empty.
    for (size_t i = 0; i < keys.size(); ++i)
        if (!used[i]) fail(where, "the listed key {" + std::string(keys[i]) + "} is never read");
    return pieces;
}

size_t literal_size(const std::vector<Piece>& pieces) {
    size_t n = 0;
    for (const auto& p : pieces) n += p.is_key ? 0 : p.text.size();
    return n;
}

// Every template compiled, indexed by the draft type; built once, on first use.
const std::vector<std::optional<Compiled>>& compiled_templates() {
    // A function-local static is built once, and the C++ language guarantees this is thread-safe;
    // if the lambda throws, the next call tries the build again.
    static const std::vector<std::optional<Compiled>> all = [] {
        // One slot per enum member. A type with no row keeps an empty slot, and render raises
        // ValueError for it.
        std::vector<std::optional<Compiled>> out(db::all_members<MarketingDraftType>().size());
        for (const auto& t : TEMPLATES) {
            const std::string path = std::string(FOLDER) + std::string(t.file);
            auto text = resources::find(path);
            if (!text) fail(path, "the file is not embedded");
            Compiled c;
            // A title's fault message quotes the title pattern itself, since a title has no file.
            c.title = compile(std::string(t.title), t.title, TITLE_KEYS);
            c.body = compile(path, *text, t.keys);
            c.size_hint = literal_size(c.title) + literal_size(c.body);
            // at() throws when the type's index lies beyond the enum's member count.
            auto& slot = out.at(static_cast<size_t>(t.type));
            // Two rows for one type are rejected rather than letting the later one win.
            if (slot) fail(path, "a second template for the same draft type");
            slot = std::move(c);
        }
        return out;
    }();
    return all;
}

void append(std::string& out, const std::vector<Piece>& pieces, const DraftContext& context) {
    for (const auto& p : pieces) {
        if (!p.is_key) {
            out += p.text;
            continue;
        }
        auto it = context.find(p.text);
        // A key the context lacks renders as the placeholder, just as a missing value does.
        const std::string_view value = it == context.end() ? PLACEHOLDER : std::string_view(it->second);
        if (!p.without_spaces) {
            out += value;
            continue;
        }
        // Only the space character is removed; tabs and other whitespace stay.
        for (char c : value)
            if (c != ' ') out += c;
    }
}

// ---- the context -------------------------------------------------------------------------------

// A value as context text: none, the empty text and the empty list are the placeholder.
std::string text_of(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string(PLACEHOLDER);
}
std::string text_of(const std::string& value) { return value.empty() ? std::string(PLACEHOLDER) : value; }
// Items are joined with ", ", e.g. ["Bass", "Synth"] gives "Bass, Synth".
std::string text_of(const db::StringList& list) {
    if (list.empty()) return std::string(PLACEHOLDER);
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}
std::string text_of(const std::optional<Date>& date) { return date ? date->to_string() : std::string(PLACEHOLDER); }
// "streaming_single" as "streaming single".
std::string text_of(const std::optional<models::ReleaseType>& type) {
    if (!type) return std::string(PLACEHOLDER);
    // The stored value, with underscores turned into spaces below.
    std::string value = db::value_str(*type);
    std::replace(value.begin(), value.end(), '_', ' ');
    return value;
}

}  // namespace

DraftContext build_project_context(db::Session& session, const models::Project& project,
                                   const models::Release* release) {
    std::optional<std::string> artist_name;
    // Without an artist, or when the artist row is not found, the name becomes the placeholder.
    if (project.artist_id)
        if (auto artist = db::get<models::Artist>(session, *project.artist_id)) artist_name = artist->name;

    DraftContext c;
    c["artist_name"] = text_of(artist_name);
    c["working_title"] = text_of(project.working_title);
    // The final title is used when it is set and non-empty; otherwise the working title is used.
    c["title"] =
        text_of(project.final_title && !project.final_title->empty() ? *project.final_title : project.working_title);
    c["featured_artists"] = text_of(project.featured_artists);
    c["genre"] = text_of(project.genre);
    c["subgenre"] = text_of(project.subgenre);
    c["mood"] = text_of(project.mood);
    // The BPM is rescaled to two decimal places before it is turned into text.
    c["bpm"] = project.bpm ? project.bpm->rescaled(2).to_string() : std::string(PLACEHOLDER);
    c["musical_key"] = text_of(project.musical_key);
    c["language"] = text_of(project.language);
    c["vocal_style"] = text_of(project.vocal_style);
    c["instruments"] = text_of(project.instruments);
    c["similar_artists"] = text_of(project.similar_artists);
    // With a release, all seven release fields come from it, even where the project has its own
    // values; without one, they come from the project.
    if (release) {
        c["release_date"] = text_of(release->release_date);
        c["distributor"] = text_of(release->distributor);
        c["isrc"] = text_of(release->isrc);
        c["upc"] = text_of(release->upc);
        // The explicit status is written as its stored value and never replaced by the
        // placeholder.
        c["explicit_status"] = db::value_str(release->explicit_status);
        c["release_type"] = text_of(std::optional<models::ReleaseType>(release->release_type));
        c["description"] = text_of(release->description);
    } else {
        c["release_date"] = text_of(project.release_date);
        c["distributor"] = text_of(project.distributor);
        c["isrc"] = text_of(project.isrc);
        c["upc"] = text_of(project.upc);
        c["explicit_status"] = db::value_str(project.explicit_status);
        c["release_type"] = text_of(project.release_type);
        c["description"] = text_of(project.release_description);
    }
    // Copied as it is, so an empty code stays empty instead of becoming the placeholder.
    c["internal_code"] = project.internal_code;
    return c;
}

RenderedDraft render(MarketingDraftType draft_type, const DraftContext& context) {
    const auto& all = compiled_templates();
    const size_t index = static_cast<size_t>(draft_type);
    if (index >= all.size() || !all[index]) {
        // The error names the type by its value when it is a known member and by its number
        // otherwise.
        const bool member = index < db::EnumTraits<MarketingDraftType>::members.size();
        throw ValueError("No template registered for " + (member ? db::value_str(draft_type) : std::to_string(index)));
    }
    const Compiled& c = *all[index];
    RenderedDraft out;
    // The extra 256 bytes leave room for the substituted values on top of the literal text.
    out.body.reserve(c.size_hint + 256);
    append(out.title, c.title, context);
    append(out.body, c.body, context);
    return out;
}

// The table's rows in declaration order, one per draft type.
std::span<const DraftTemplate> draft_templates() { return TEMPLATES; }

std::string draft_type_label(MarketingDraftType draft_type) {
    for (const auto& t : TEMPLATES)
        if (t.type == draft_type) return std::string(t.title.substr(0, t.title.find(" -- ")));
    // Types with no table row fall back to their stored value.
    return db::value_str(draft_type);
}

// Forces the one-time compile, so template faults throw at this call instead of at the first
// render.
void check_draft_templates() { compiled_templates(); }

}  // namespace corvalane::services::marketing
