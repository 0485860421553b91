// The catalog pages over real HTTP against the real binary: artists, projects, the partial edit,
// state changes, tracks, contributors, rights shares, clearances and asset registration, with
// what they store checked in the database file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/wav.hpp"

using namespace testsupport;

namespace {

// "/projects/<uuid>" -> the id as stored (32 hex digits).
std::string stored_id(const std::string& location) {
    // Takes everything after the last '/'; with no '/', rfind gives npos and npos + 1 wraps to 0,
    // so the whole string is used.
    std::string id = location.substr(location.rfind('/') + 1);
    std::string hex;
    // Dropping the hyphens turns the 36-character UUID into the 32 hex digits stored in the id
    // column.
    for (char c : id)
        if (c != '-') hex += c;
    return hex;
}

}  // namespace

TEST(CatalogPages, ArtistsAndProjectsAreCreatedListedAndFiltered) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());

    // Artists: trimmed name, bad token and blank name create nothing.
    EXPECT_EQ(b.post("/artists/new", {{"name", "  Mira Vale  "}})->get_header_value("Location"), "/artists");
    // A wrong token gets the same 303 as a success, so only the database check below tells them
    // apart.
    EXPECT_EQ(b.post("/artists/new", {{"name", "Ghost"}, {"csrf_token", "wrong"}})->status, 303);
    EXPECT_EQ(b.post("/artists/new", {{"name", "   "}})->status, 303);
    // Exactly one artist exists: the trimmed name. The bad-token post and the blank name stored
    // nothing.
    EXPECT_EQ(db.column("SELECT name FROM artists"), std::vector<std::string>{"Mira Vale"});
    const std::string artist = db.text("SELECT id FROM artists");
    const std::string artists_page = b.page("/artists");
    EXPECT_TRUE(contains(artists_page, "Mira Vale"));
    EXPECT_TRUE(contains(artists_page, "action=\"/artists/new\""));

    // A blank working title or a bad token goes back to the empty form and creates nothing.
    for (const httplib::Params& form : std::vector<httplib::Params>{
             {{"working_title", "   "}}, {{"working_title", "Night Drive"}, {"csrf_token", ""}}}) {
        // A title that is blank after trimming, or an empty token, each redirects back to
        // /projects/new rather than to a project.
        auto res = b.post("/projects/new", form);
        EXPECT_EQ(res->status, 303);
        EXPECT_EQ(res->get_header_value("Location"), "/projects/new");
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM projects"), 0);

    const std::string night = new_project(b, {{"working_title", "  Night Drive "},
                                              {"artist_id", hyphenated(artist)},
                                              {"genre", "Synthwave"},
                                              {"bpm", "104.5"},
                                              {"musical_key", ""}});
    // `rfind` with start 0 only matches at position 0, so this is a starts-with check on the
    // returned location.
    EXPECT_EQ(night.rfind("/projects/", 0), 0u);
    const std::string id = stored_id(night);
    // One row checks trimming, the first internal code PRJ-0001, the initial IDEA state and the
    // decimal BPM. An empty musical_key is stored as NULL, so coalesce shows 'none'. The
    // hyphenated artist id posted is stored in the same form as artists.id.
    EXPECT_EQ(db.text("SELECT working_title || '|' || internal_code || '|' || state || '|' || genre || '|' || bpm "
                      "|| '|' || coalesce(musical_key, 'none') || '|' || artist_id FROM projects WHERE id = ?",
                      id),
              "Night Drive|PRJ-0001|IDEA|Synthwave|104.5|none|" + artist);
    // Empty optional fields, including an empty artist_id, are accepted.
    new_project(b, {{"working_title", "Midnight Run"}, {"artist_id", ""}, {"genre", ""}, {"bpm", ""}});
    new_project(b, {{"working_title", "Daybreak"}});

    // A bad BPM is refused with a message, keeping what was typed.
    auto bad = b.post("/projects/new", {{"working_title", "Fast one"}, {"bpm", "fast"}});
    EXPECT_EQ(bad->status, 400);
    EXPECT_TRUE(contains(bad->body, "BPM must be a number"));
    EXPECT_TRUE(contains(bad->body, "value=\"Fast one\""));
    // Only the three good projects exist; the refused "Fast one" stored nothing.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM projects"), 3);

    // The project page, the new-project form and the list with its filters.
    const std::string page = b.page(night);
    EXPECT_TRUE(contains(page, "PRJ-0001"));
    EXPECT_TRUE(contains(page, "Night Drive"));
    EXPECT_TRUE(contains(page, "id=\"rights\""));
    EXPECT_TRUE(contains(page, "id=\"assets\""));
    EXPECT_TRUE(contains(b.page("/projects/new"), "action=\"/projects/new\""));

    std::string list = b.page("/projects");
    for (const char* title : {"Night Drive", "Midnight Run", "Daybreak"}) EXPECT_TRUE(contains(list, title)) << title;
    // The search is case-insensitive and matches inside words: NIGHT finds "Night Drive" and
    // "Midnight Run" but not "Daybreak".
    list = b.page("/projects?state=IDEA&search=NIGHT");
    EXPECT_TRUE(contains(list, "Night Drive"));
    EXPECT_TRUE(contains(list, "Midnight Run"));
    EXPECT_FALSE(contains(list, "Daybreak"));
    EXPECT_TRUE(contains(list, "value=\"NIGHT\""));                   // the search echoed
    EXPECT_TRUE(contains(list, "<option value=\"IDEA\" selected>"));  // the state echoed
    // Empty state and search parameters are no filter, so only the artist narrows the list.
    list = b.page("/projects?artist_id=" + hyphenated(artist) + "&state=&search=");
    EXPECT_TRUE(contains(list, "Night Drive"));
    EXPECT_FALSE(contains(list, "Midnight Run"));
    EXPECT_FALSE(contains(b.page("/projects?state=MIX"), "Night Drive"));
    // The choice list shows readable labels and posts the values.
    EXPECT_TRUE(contains(list, "<option value=\"RELEASE_READY\">Release ready</option>"));
    // An unknown state filter is a 400, not an empty list.
    EXPECT_EQ(b.get("/projects?state=LOUD")->status, 400);
}

TEST(CatalogPages, PartialEditsChangeOnlyWhatTheFormCarries) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string url = new_project(b, {{"working_title", "Night Drive"}, {"genre", "Pop"}});
    const std::string id = stored_id(url);
    // Reads one column of this project's row as text; the column name is pasted into the SQL.
    auto project = [&](const std::string& column) {
        return db.text("SELECT " + column + " FROM projects WHERE id = ?", id);
    };
    // The newest audit event, by rowid.
    auto last_summary = [&] { return db.text("SELECT summary FROM audit_events ORDER BY rowid DESC LIMIT 1"); };

    // Only the genre: one field changed, one event naming it.
    EXPECT_EQ(b.post(url + "/edit", {{"genre", "Synthwave"}})->get_header_value("Location"), url);
    // Only genre was posted, so it is the only field the summary names.
    EXPECT_EQ(project("genre"), "Synthwave");
    EXPECT_EQ(last_summary(), "Project 'Night Drive' updated fields: genre.");

    // Fields in the order of the edit table, lists split at commas, the checkbox and its marker.
    b.post(url + "/edit", {{"split_confirmed", "on"}});
    // "on" sets the checkbox flag to 1.
    EXPECT_EQ(project("split_confirmed"), "1");
    // Featured artists "A, , B ," become ["A", "B"], with blanks dropped and names trimmed. The
    // present marker without the box clears the flag. BPM is trimmed, and explicit_status is
    // uppercased. An empty pro_registration_status reads back as NOT_REGISTERED and, like the
    // empty final_title, is not named as changed. The summary lists fields in edit-table order,
    // not form order.
    auto res = b.post(url + "/edit", {{"featured_artists", "A, , B ,"},
                                      {"split_confirmed_present", "1"},
                                      {"bpm", " 98.5 "},
                                      {"energy", "7"},
                                      {"explicit_status", "clean"},
                                      {"pro_registration_status", ""},
                                      {"mood", "dark"},
                                      {"final_title", ""}});
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(project("featured_artists"), "[\"A\", \"B\"]");
    EXPECT_EQ(project("split_confirmed"), "0");
    EXPECT_EQ(project("bpm"), "98.5");
    EXPECT_EQ(project("explicit_status"), "CLEAN");
    EXPECT_EQ(project("pro_registration_status"), "NOT_REGISTERED");
    EXPECT_EQ(
        last_summary(),
        "Project 'Night Drive' updated fields: mood, bpm, energy, explicit_status, split_confirmed, featured_artists.");
    // Without the checkbox or its marker, split_confirmed is left as it is. It was set to 1 again
    // just after, and stays 1 through the genre edit. This post also renames the project to
    // "Night", as checked later.
    b.post(url + "/edit", {{"working_title", "Night"}});  // neither box nor marker: the flag stays
    b.post(url + "/edit", {{"split_confirmed", "on"}});
    b.post(url + "/edit", {{"genre", "House"}});
    EXPECT_EQ(project("split_confirmed"), "1");

    // Tags: creation order then name; "" removes them all; no audit event for tags.
    const int64_t events = db.count("SELECT COUNT(*) FROM audit_events");
    // "Retro" counts as a duplicate of "retro" and the blank is dropped, leaving two tags. Tag
    // changes add no audit event.
    b.post(url + "/edit", {{"tags", "retro, night, , Retro"}});
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events"), events);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM project_tags WHERE project_id = ?", id), 2);
    std::string page = b.page(url);
    // "retro" comes before "night" even though "night" sorts first, so the page shows tags in
    // creation order.
    EXPECT_LT(page.find("<span class=\"chip\">retro</span>"), page.find("<span class=\"chip\">night</span>"));
    b.post(url + "/edit", {{"tags", ""}});
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM project_tags WHERE project_id = ?", id), 0);

    // Clearing a required field is refused on the page and nothing of the post is stored,
    // not even the tags handled before the fields.
    const std::string updated = project("updated_at");
    const int64_t before = db.count("SELECT COUNT(*) FROM audit_events");
    // Each post also carries a genre and a tag. Both must be discarded with the refused field,
    // though tags are handled before the fields.
    for (const char* field : {"working_title", "time_signature"}) {
        res = b.post(url + "/edit", {{field, ""}, {"genre", "Techno"}, {"tags", "lost"}});
        EXPECT_EQ(res->status, 400) << field;
        EXPECT_TRUE(contains(res->body, "cannot be empty")) << field;
        EXPECT_TRUE(contains(res->body, "Nothing was changed.")) << field;
    }
    // Three bad fields in one post are all reported together, not just the first.
    res = b.post(url + "/edit", {{"bpm", "fast"}, {"energy", "high"}, {"artist_id", "nobody"}});
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "BPM must be a number"));
    EXPECT_TRUE(contains(res->body, "Energy must be a whole number."));
    // Each message also stands under its own field, which keeps what was typed.
    EXPECT_TRUE(contains(res->body,
                         "name=\"bpm\" value=\"fast\" inputmode=\"decimal\" aria-invalid=\"true\" "
                         "aria-describedby=\"edit-bpm-error\">"));
    EXPECT_TRUE(
        contains(res->body, "<p class=\"field-error\" id=\"edit-energy-error\">Energy must be a whole number.</p>"));
    EXPECT_TRUE(contains(res->body, "<select id=\"edit-artist\" name=\"artist_id\" aria-invalid=\"true\""));
    // These are the values from the earlier successful posts, so neither the blanks nor Techno
    // were stored; time_signature kept its 4/4.
    EXPECT_EQ(project("working_title") + "|" + project("time_signature") + "|" + project("genre"), "Night|4/4|House");
    EXPECT_EQ(project("updated_at"), updated);
    // The check counts tags across the whole table, so the "lost" tag from the refused posts
    // exists nowhere.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM project_tags"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events"), before);

    // A bad token changes nothing and goes back to the page.
    res = b.post(url + "/edit", {{"genre", "Techno"}, {"csrf_token", "x"}});
    // A bad token redirects to the project page, not to a 400 page.
    EXPECT_EQ(res->get_header_value("Location"), url);
    EXPECT_EQ(project("genre"), "House");
}

TEST(CatalogPages, StateTracksContributorsSharesAndClearances) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string url = new_project(b, {{"working_title", "Night Drive"}});
    const std::string other = new_project(b, {{"working_title", "Other"}});
    const std::string id = stored_id(url);

    // State: any of the twelve, with the note in the event; an unknown one is refused.
    EXPECT_EQ(b.post(url + "/state", {{"state", "MIX"}, {"note", "first mix"}})->get_header_value("Location"), url);
    // The state change is stored, and the redirect returns to the project.
    EXPECT_EQ(db.text("SELECT state FROM projects WHERE id = ?", id), "MIX");
    // The event metadata is JSON with the from state, the to state and the note.
    EXPECT_EQ(
        db.text("SELECT summary || '|' || event_metadata FROM audit_events WHERE event_type = "
                "'project.state_changed'"),
        "Project 'Night Drive' moved from IDEA to MIX.|{\"from\": \"IDEA\", \"to\": \"MIX\", \"note\": \"first mix\"}");
    // An unknown state is a 400 that names the state, and the stored state stays MIX.
    auto res = b.post(url + "/state", {{"state", "LOUD"}});
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "Unknown project state: LOUD"));
    EXPECT_EQ(db.text("SELECT state FROM projects WHERE id = ?", id), "MIX");

    // Tracks.
    b.post(url + "/tracks/new", {{"title", "  Night Drive (Radio Edit) "}});
    // An empty track title is ignored; only the trimmed title from the post before is stored.
    b.post(url + "/tracks/new", {{"title", ""}});
    EXPECT_EQ(db.column("SELECT title FROM tracks"), std::vector<std::string>{"Night Drive (Radio Edit)"});

    // Contributors, approved through another project's address.
    res = b.post(url + "/contributors/new",
                 {{"name", "Mira Vale"}, {"role", "writer"}, {"email", ""}, {"pro_affiliation", "ASCAP"}});
    // Rights forms redirect to the #rights fragment of the project page.
    EXPECT_EQ(res->get_header_value("Location"), url + "#rights");
    const std::string contributor = db.text("SELECT id FROM contributors");
    // The role is stored uppercased, an empty email becomes NULL, and a new contributor starts
    // unapproved.
    EXPECT_EQ(db.text("SELECT role || '|' || coalesce(email, 'none') || '|' || pro_affiliation || '|' || approved "
                      "FROM contributors"),
              "WRITER|none|ASCAP|0");
    // Approval works through another project's path and redirects to that project, so approving is
    // not tied to the project in the URL.
    res = b.post(other + "/contributors/" + hyphenated(contributor) + "/approve", {});
    EXPECT_EQ(res->get_header_value("Location"), other + "#rights");
    EXPECT_EQ(db.text("SELECT approved FROM contributors"), "1");
    EXPECT_EQ(db.text("SELECT summary || '|' || entity_type FROM audit_events WHERE event_type = "
                      "'rights.contributor_approved'"),
              "Contributor 'Mira Vale' approved.|Contributor");
    // A malformed contributor id is 400 here, not 404 as for projects.
    EXPECT_EQ(b.post(url + "/contributors/not-an-id/approve", {})->status, 400);

    // Shares 60 + 30: the page warns next to the shares.
    b.post(url + "/rights-shares/new",
           {{"holder_name", "Mira Vale"}, {"share_type", "master"}, {"percentage", "60"}, {"confirmed", "on"}});
    // Only "on" confirms, so "yes" stores 0, as the next check shows.
    b.post(url + "/rights-shares/new",
           {{"holder_name", "Label Co"}, {"share_type", "master"}, {"percentage", "30"}, {"confirmed", "yes"}});
    EXPECT_EQ(db.column("SELECT confirmed FROM rights_shares ORDER BY rowid"), (std::vector<std::string>{"1", "0"}));
    std::string page = b.page(url);
    // 60 + 30 gives the 90.0% warning, placed after the start of the rights section.
    EXPECT_TRUE(contains(page, "Master shares total 90.0%, not 100%."));
    EXPECT_LT(page.find("id=\"rights\""), page.find("Master shares total 90.0%"));
    // A non-numeric percentage is refused and stores nothing; the count stays at 2.
    EXPECT_EQ(
        b.post(url + "/rights-shares/new", {{"holder_name", "X"}, {"share_type", "master"}, {"percentage", "lots"}})
            ->status,
        400);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM rights_shares"), 2);

    // An explicit edit to 40: total 100, one share still unconfirmed.
    const std::string share = db.text("SELECT id FROM rights_shares WHERE holder_name = 'Label Co'");
    // The edit names the share alone; the redirect still finds its project. The summary prints the
    // old value with three decimals and the new one with one.
    res = b.post("/rights-shares/" + hyphenated(share) + "/update", {{"percentage", "40"}});
    EXPECT_EQ(res->get_header_value("Location"), url + "#rights");
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'rights.share_percentage_changed'"),
              "'Label Co' master share changed from 30.000% to 40.0% (explicit edit).");
    // The total now reaches 100, but Label Co's share is still unconfirmed, so the page says so.
    EXPECT_TRUE(contains(b.page(url), "Master shares total 100% but are not all confirmed."));
    // The percentage is sent again alongside the confirmation.
    b.post("/rights-shares/" + hyphenated(share) + "/update", {{"percentage", "40"}, {"confirmed", "on"}});
    page = b.page(url);
    EXPECT_FALSE(contains(page, "not all confirmed"));
    EXPECT_TRUE(contains(page, "Master shares total 100% and are all confirmed."));
    // An unknown share id redirects to the project list.
    EXPECT_EQ(b.post("/rights-shares/00000000-0000-4000-8000-000000000000/update", {{"percentage", "1"}})
                  ->get_header_value("Location"),
              "/projects");

    // Clearances: added unresolved, resolved with a stamp and an event.
    b.post(
        url + "/clearances/new",
        {{"description", "Drum break from 'Blue Hour'"}, {"clearance_type", "sample"}, {"rights_holder_contact", ""}});
    const std::string clearance = db.text("SELECT id FROM clearances");
    // A new clearance starts UNRESOLVED, with a NULL resolved_at shown as 'open'.
    EXPECT_EQ(db.text("SELECT status || '|' || coalesce(resolved_at, 'open') FROM clearances"), "UNRESOLVED|open");
    res = b.post("/clearances/" + hyphenated(clearance) + "/resolve", {{"status", "cleared"}});
    EXPECT_EQ(res->get_header_value("Location"), url + "#rights");
    EXPECT_EQ(db.text("SELECT status FROM clearances"), "CLEARED");
    // Resolving sets a stamp: the check expects resolved_at not to read as "<null>".
    EXPECT_NE(db.text("SELECT resolved_at FROM clearances"), "<null>");
    // The description's inner quotes are kept verbatim in the summary.
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'rights.clearance_resolved'"),
              "Clearance 'Drum break from 'Blue Hour'' marked cleared.");
    EXPECT_EQ(b.post("/clearances/00000000-0000-4000-8000-000000000000/resolve", {{"status", "cleared"}})
                  ->get_header_value("Location"),
              "/projects");
}

// The sections below the player are written once and kept until the data changes; what they
// keep must still be each browser's own (its form token) and must follow every change.
TEST(CatalogPages, AProjectPageShowsEachBrowserItsOwnFormsAndEveryChange) {
    Server server;
    // Two browsers: an admin client and a plain client that signs in separately.
    AdminClient desk(server);
    Client laptop(server);
    laptop.log_in();
    const std::string url = new_project(desk, {{"working_title", "Kept Sections"}});
    // Collects the value of every csrf_token field on a page. Each value runs from just after the
    // mark to the next quote. A one-element set equal to the client's own token shows that no
    // other browser's token appears on its page.
    auto tokens_in = [](const std::string& page) {
        std::set<std::string> found;
        const std::string mark = "name=\"csrf_token\" value=\"";
        for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
            const size_t from = at + mark.size();
            found.insert(page.substr(from, page.find('"', from) - from));
        }
        return found;
    };
    for (int round = 0; round < 2; ++round) {  // the second round reads what the first one kept
        EXPECT_EQ(tokens_in(desk.page(url)), std::set<std::string>{desk.csrf()});
        EXPECT_EQ(tokens_in(laptop.page(url)), std::set<std::string>{laptop.csrf()});
    }
    // If both tokens were equal, the per-browser checks above would prove nothing.
    ASSERT_NE(desk.csrf(), laptop.csrf());

    // A change made in one browser shows in the other's next view, and its form still works.
    EXPECT_FALSE(contains(laptop.page(url), "Mira Vale"));
    // Desk adds a contributor after laptop has viewed the page; laptop's next view must show it.
    desk.post(url + "/contributors/new", {{"name", "Mira Vale"}, {"role", "writer"}});
    EXPECT_TRUE(contains(laptop.page(url), "Mira Vale"));
    // Desk views the page before laptop's change, so its following view must still pick up Ada
    // Quill.
    desk.page(url);
    laptop.post(url + "/contributors/new", {{"name", "Ada Quill"}, {"role", "producer"}});
    EXPECT_TRUE(contains(desk.page(url), "Ada Quill"));
}

TEST(CatalogPages, RegisteredWavBecomesTheCurrentMixWithItsFacts) {
    TempDir root;
    // The scanner root is passed as a JSON array holding the temporary directory, where both files
    // are written.
    Server server({{"CORVALANE_SCANNER_ROOTS", "[\"" + root.path.string() + "\"]"}});
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string url = new_project(b, {{"working_title", "Night Drive"}});

    // Only v1's name carries a date, which shows up below as a file-name fact.
    const fs::path v1 = root.path / "Mira_NightDrive_MIX_v01_2026-07-19.wav";
    const fs::path v2 = root.path / "Mira_NightDrive_MIX_v02.wav";
    // 66150 / 44100 = 1.5, matching the 44.1 kHz rate and the 1.5 s duration the page reports.
    write_wav(v1, 66150);  // 1.5 seconds
    write_wav(v2, 44100);
    auto res =
        b.post(url + "/assets/register", {{"asset_type", "mix"}, {"file_path", v1.string()}, {"mark_current", "on"}});
    EXPECT_EQ(res->get_header_value("Location"), url + "#assets");
    b.post(url + "/assets/register", {{"asset_type", "mix"}, {"file_path", v2.string()}});
    // Marking v1 current also stores it as APPROVED. The unmarked v2 is not current and stays
    // PENDING.
    EXPECT_EQ(db.column("SELECT version_number || ':' || is_current || ':' || approval_status FROM asset_versions "
                        "ORDER BY version_number"),
              (std::vector<std::string>{"1:1:APPROVED", "2:0:PENDING"}));
    const std::string first = hyphenated(db.text("SELECT id FROM asset_versions WHERE version_number = 1"));
    const std::string second = hyphenated(db.text("SELECT id FROM asset_versions WHERE version_number = 2"));

    std::string page = b.page(url);
    // Highest version first, the current one marked, the other offered as current.
    const size_t assets = page.find("id=\"assets\"");
    EXPECT_LT(page.find("Mira_NightDrive_MIX_v02.wav", assets),
              page.find("Mira_NightDrive_MIX_v01_2026-07-19.wav", assets));
    // Only the version that is not current gets a set-current form.
    EXPECT_TRUE(contains(page, "class=\"version is-current\""));
    EXPECT_TRUE(contains(page, "action=\"/asset-versions/" + second + "/set-current\""));
    EXPECT_FALSE(contains(page, "action=\"/asset-versions/" + first + "/set-current\""));
    // File-name facts and the audio analysis beside the version.
    for (const char* fact : {"Artist: Mira", "Stage: mix", "Version: v01", "Date: 2026-07-19", "Sample rate: 44.1 kHz",
                             "Bit depth: 16-bit", "Channels: Stereo", "Duration: 1.5 s"})
        EXPECT_TRUE(contains(page, fact)) << fact;
    // The player streams the current mix through the preview route.
    EXPECT_TRUE(contains(page, "<audio controls preload=\"metadata\" src=\"/asset-versions/" + first + "/preview\">"));

    // Switching to v2 clears v1's flag, so one version stays current, and the player follows it.
    res = b.post("/asset-versions/" + second + "/set-current", {});
    EXPECT_EQ(res->get_header_value("Location"), url + "#assets");
    EXPECT_EQ(db.column("SELECT is_current FROM asset_versions ORDER BY version_number"),
              (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(contains(b.page(url), "src=\"/asset-versions/" + second + "/preview\""));

    // Unknown versions, bad tokens, unknown types and unreadable paths.
    EXPECT_EQ(
        b.post("/asset-versions/00000000-0000-4000-8000-000000000000/set-current", {})->get_header_value("Location"),
        "/projects");
    // A bad token redirects to the list and changes nothing: v1 stays not current.
    EXPECT_EQ(
        b.post("/asset-versions/" + first + "/set-current", {{"csrf_token", "bad"}})->get_header_value("Location"),
        "/projects");
    EXPECT_EQ(db.text("SELECT is_current FROM asset_versions WHERE version_number = 1"), "0");
    // An unknown asset type is 400.
    EXPECT_EQ(b.post(url + "/assets/register", {{"asset_type", "podcast"}, {"file_path", v1.string()}})->status, 400);
    // A directory is not an audio file and is refused.
    res = b.post(url + "/assets/register", {{"asset_type", "stems"}, {"file_path", root.path.string()}});
    EXPECT_EQ(res->status, 400);
    // Both versions belong to one asset, and the refused posts added none.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM assets"), 1);
}

TEST(CatalogPages, UnknownOrMalformedProjectIdsAreNotFound) {
    Server server;
    AdminClient b(server);
    // A malformed id, a well-formed id that names nothing, and a bare number.
    const std::vector<std::string> paths = {"/projects/not-a-uuid", "/projects/00000000-0000-4000-8000-000000000000",
                                            "/projects/123"};
    for (const auto& path : paths) {
        auto res = b.get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
        // Without an Accept header, the 404 body is JSON with a detail message.
        EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"detail", "Project not found"}})) << path;
        auto post = b.post(path + "/edit", {{"genre", "x"}});
        EXPECT_EQ(post->status, 404) << path;
        EXPECT_EQ(b.post(path + "/state", {{"state", "MIX"}})->status, 404) << path;
    }
    // With Accept: text/html, the 404 is a page with a link back to the list.
    auto html = b.get("/projects/not-a-uuid", {{"Accept", "text/html"}});
    EXPECT_EQ(html->status, 404);
    EXPECT_TRUE(contains(html->body, "Project not found"));
    EXPECT_TRUE(contains(html->body, "href=\"/projects\""));
}

TEST(CatalogPages, EveryPageNeedsASignedInUser) {
    Server server;
    AdminClient b(server);
    // The cookie carries a CSRF token but no session.
    httplib::Headers no_login = {{"Cookie", "corvalane_csrf=" + b.csrf()}};
    for (const char* path :
         {"/artists", "/projects", "/projects/new", "/projects/00000000-0000-4000-8000-000000000000"}) {
        // The raw client skips the admin client's session, so each page redirects to login with
        // its path in `next`.
        auto res = server.client().Get(path, no_login);
        EXPECT_EQ(res->status, 303) << path;
        EXPECT_EQ(res->get_header_value("Location"), std::string("/login?next=") + path) << path;
    }
    // A matching token does not stand in for a session: the post still redirects to login.
    auto res = server.client().Post("/artists/new", no_login, httplib::Params{{"csrf_token", b.csrf()}, {"name", "X"}});
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), "/login?next=/artists/new");
}

// Numbers the database column cannot hold (NUMERIC(6, 2) for BPM, NUMERIC(6, 3) for a share,
// NUMERIC(18, 4) for an analytics value) are refused with a message and store nothing; they are
// never wrapped round or rounded into another number.
TEST(CatalogPages, NumbersBeyondTheirColumnsAreRefused) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string url = new_project(b, {{"working_title", "Night Drive"}, {"bpm", "120"}});
    // Packs the project count, the first project's BPM, and the share and metric counts into one
    // string. A single comparison then shows that nothing was stored.
    const auto stored = [&] {
        return db.text(
            "SELECT (SELECT COUNT(*) FROM projects) || '|' || (SELECT bpm FROM projects) || '|' || "
            "(SELECT COUNT(*) FROM rights_shares) || '|' || (SELECT COUNT(*) FROM analytics_metrics)");
    };
    const std::string before = stored();
    // The baseline: one project at 120 BPM, no shares and no metrics.
    EXPECT_EQ(before, "1|120|0|0");

    struct Case {
        std::string path;
        httplib::Params form;
        std::string message;
    };
    // Each case exceeds one column. "Rounds up" gets the range message because 9999.995 would
    // round to 10000.00 at two decimals. The value wider than 64 bits is refused as not a number
    // at all, rather than with the range message.
    const std::vector<Case> cases = {
        {"/projects/new", {{"working_title", "Too fast"}, {"bpm", "10000"}}, "-9999.99 to 9999.99"},
        {"/projects/new", {{"working_title", "Way too fast"}, {"bpm", "92233720368547.75"}}, "-9999.99 to 9999.99"},
        {"/projects/new",
         {{"working_title", "Wider than 64 bits"}, {"bpm", "9223372036854775808"}},
         "BPM must be a number"},
        {"/projects/new", {{"working_title", "Rounds up"}, {"bpm", "9999.995"}}, "-9999.99 to 9999.99"},
        {url + "/edit", {{"bpm", "-92233720368547758.0"}}, "-9999.99 to 9999.99"},
        {url + "/edit", {{"bpm", "12345"}}, "-9999.99 to 9999.99"},
        {url + "/rights-shares/new",
         {{"holder_name", "X"}, {"share_type", "master"}, {"percentage", "1000"}},
         "between -999.999 and 999.999"},
        {url + "/rights-shares/new",
         {{"holder_name", "X"}, {"share_type", "master"}, {"percentage", "92233720368547758.0"}},
         "between -999.999 and 999.999"},
        {"/analytics/manual-entry",
         {{"metric_type", "streams"}, {"value", "1e20"}, {"period_start", "2026-11-01"}, {"period_end", "2026-11-30"}},
         "The value is too large"},
        {"/analytics/manual-entry",
         {{"metric_type", "streams"},
          {"value", "-9223372036854775808"},
          {"period_start", "2026-11-01"},
          {"period_end", "2026-11-30"}},
         "The value is too large"},
    };
    for (const auto& c : cases) {
        auto res = b.post(c.path, c.form);
        ASSERT_TRUE(res) << c.path;
        // Params is an ordered multimap, so `begin()` is the alphabetically first field. For
        // /projects/new, that is bpm.
        EXPECT_EQ(res->status, 400) << c.path << " " << c.form.begin()->second;
        EXPECT_TRUE(contains(res->body, c.message)) << c.path << ": " << res->body.substr(0, 2000);
        // Every refusal leaves the counts and the stored BPM of 120 unchanged.
        EXPECT_EQ(stored(), before) << c.path;
    }

    // The largest values the columns hold are kept as typed.
    EXPECT_EQ(b.post(url + "/edit", {{"bpm", "9999.99"}})->status, 303);
    EXPECT_EQ(db.text("SELECT bpm FROM projects"), "9999.99");
}

TEST(CatalogPages, TheProjectListIsPagedAndKeepsItsFilters) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    // Every title contains "&" and "<", and all of them match the search below. "Other" does not
    // match.
    for (int i = 1; i <= 101; ++i)
        EXPECT_EQ(b.post("/projects/new", {{"working_title", "Paged & <" + std::to_string(i) + ">"}})->status, 303);
    EXPECT_EQ(b.post("/projects/new", {{"working_title", "Other"}})->status, 303);

    // The search text travels in the page links, encoded, beside the page number (the test
    // client would send a "+" literally, so spaces are written %20 here).
    const std::string first = b.page("/projects?search=paged%20%26");
    // 100 projects per page: page 1 shows 1–100 of 101.
    EXPECT_TRUE(contains(first, "Showing 1–100 of 101 projects."));
    // The link keeps the encoded search, and the `&` before page is written as `&amp;` inside the
    // attribute.
    EXPECT_TRUE(contains(first, "href=\"/projects?search=paged%20%26&amp;page=2\""));
    EXPECT_FALSE(contains(first, "Previous page"));
    EXPECT_FALSE(contains(first, ">Other<"));
    // The second page holds the 101st match and links back to page 1.
    const std::string second = b.page("/projects?search=paged%20%26&page=2");
    EXPECT_TRUE(contains(second, "Showing 101–101 of 101 projects."));
    EXPECT_TRUE(contains(second, "href=\"/projects?search=paged%20%26&amp;page=1\""));
    EXPECT_FALSE(contains(second, "Next page"));

    // The two pages hold every match once; a page past the end shows the last one.
    auto links = [](const std::string& html) {
        // Takes 46 characters after `href="`: "/projects/" is 10 of them and the hyphenated UUID
        // is 36. The /projects/new link is skipped.
        std::vector<std::string> out;
        for (size_t at = html.find("href=\"/projects/"); at != std::string::npos;
             at = html.find("href=\"/projects/", at + 1)) {
            const std::string link = html.substr(at + 6, 46);
            if (link.find("new") == std::string::npos) out.push_back(link);
        }
        return out;
    };
    // Together the two pages list 101 distinct projects, so no match is shown twice or lost.
    auto all = links(first);
    for (const auto& l : links(second)) all.push_back(l);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), 101u);
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    // Page 7 is past the end and shows the same projects as page 2, the last one.
    EXPECT_EQ(links(b.page("/projects?search=paged%20%26&page=7")), links(second));
    // Without a filter the 102 projects need two pages too, and a short list has no pager.
    EXPECT_TRUE(contains(b.page("/projects"), "Showing 1–100 of 102 projects."));
    // A single match has no "Showing" line.
    EXPECT_FALSE(contains(b.page("/projects?search=other"), "Showing"));

    // Zero, negative, non-numeric, empty and very large page numbers are each refused with 400.
    for (const char* bad : {"0", "-1", "abc", "", "99999999999"})
        EXPECT_EQ(b.get(std::string("/projects?page=") + bad)->status, 400) << bad;
}

TEST(CatalogPages, ALongCatalogueNamesProjectsInTextFieldsWithOneSuggestionList) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    const std::string night = stored_id(new_project(b, {{"working_title", "Night Drive"}}));

    // A short catalogue: selects, no suggestion list.
    std::string page = b.page("/calendar");
    // With one project, the calendar form uses a select for project_id and has no datalist.
    EXPECT_TRUE(contains(page, "<select id=\"deadline-project\" name=\"project_id\""));
    EXPECT_FALSE(contains(page, "<datalist"));

    // 48 songs, two Twins and Dub bring the total to 52, so Dub gets PRJ-0052.
    for (int i = 1; i <= 48; ++i) new_project(b, {{"working_title", "Song " + std::to_string(i)}});
    new_project(b, {{"working_title", "Twin"}});
    new_project(b, {{"working_title", "Twin"}});
    new_project(b, {{"working_title", "Dub <mix> (2)"}});  // 52 projects

    // Every page with project fields carries the list once, and each field suggests from it.
    const std::vector<std::pair<std::string, int>> pages = {
        {"/calendar", 2}, {"/analytics", 3}, {"/marketing", 3}, {"/delivery", 1}, {"/releases/new", 1}};
    // Each page must hold exactly one datalist. Exactly `fields` inputs must point at it, and no
    // select may be named project_id.
    for (const auto& [path, fields] : pages) {
        page = b.page(path);
        size_t lists = 0, suggested = 0;
        for (size_t at = page.find("<datalist"); at != std::string::npos; at = page.find("<datalist", at + 1)) ++lists;
        for (size_t at = page.find("list=\"project-choices\""); at != std::string::npos;
             at = page.find("list=\"project-choices\"", at + 1))
            ++suggested;
        EXPECT_EQ(lists, 1u) << path;
        EXPECT_EQ(suggested, static_cast<size_t>(fields)) << path;
        for (size_t at = page.find("<select"); at != std::string::npos; at = page.find("<select", at + 1))
            EXPECT_FALSE(contains(page.substr(at, page.find('>', at) - at), "name=\"project_id\"")) << path;
        // Options are labelled "title (code)". `<` and `>` in a title are escaped.
        EXPECT_TRUE(contains(page, "<option value=\"Night Drive (PRJ-0001)\">")) << path;
        EXPECT_TRUE(contains(page, "<option value=\"Dub &lt;mix&gt; (2) (PRJ-0052)\">")) << path;
    }

    // What a person may type or pick, and what it names.
    const std::string dub = db.text("SELECT id FROM projects WHERE internal_code = 'PRJ-0052'");
    struct Case {
        std::string typed, project;  // the stored project's id, or empty when refused
    };
    // Accepted: the full label, the code in any case, and the title trimmed and in any case.
    // "Twin" names two projects, so it is refused. A right title with an unknown code is refused
    // too.
    const std::vector<Case> cases = {
        {"Night Drive (PRJ-0001)", night}, {"prj-0001", night},       {"  night drive ", night},
        {"Dub <mix> (2) (PRJ-0052)", dub}, {"Dub <mix> (2)", dub},     {"Twin", ""},
        {"Night Drive (PRJ-0999)", ""},    {"Nobody", ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A distinct title per case lets each stored deadline be read back.
        const std::string title = "Due " + std::to_string(i);
        auto res = b.post("/calendar/deadlines/new",
                          {{"title", title}, {"due_date", "2027-03-14"}, {"deadline_type", "artwork"}, {"project_id", c.typed}});
        ASSERT_TRUE(res);
        if (c.project.empty()) {
            EXPECT_EQ(res->status, 400) << c.typed;
            EXPECT_TRUE(contains(res->body, "Choose one of the projects.")) << c.typed;
            // The refused text stays in the field.
            EXPECT_TRUE(contains(res->body, "list=\"project-choices\" value=\"" + c.typed + "\"")) << c.typed;
        } else {
            EXPECT_EQ(res->status, 303) << c.typed;
            EXPECT_EQ(db.text("SELECT project_id FROM deadlines WHERE title = ?", title),
                      c.project)
                << c.typed;
        }
    }
    // The five accepted cases stored one deadline each; the three refusals stored none.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM deadlines"), 5);

    // Filters take a name too and show the project they chose.
    page = b.page("/calendar?project_id=night%20drive");
    // A filter given a lowercase title shows the full label of the project it chose.
    EXPECT_TRUE(contains(page, "id=\"filter-project\" name=\"project_id\" list=\"project-choices\" value=\"Night Drive (PRJ-0001)\""));
    // An ambiguous name is refused in a filter too.
    EXPECT_EQ(b.get("/calendar?project_id=Twin")->status, 400);
    page = b.page("/analytics?project_id=PRJ-0001");
    EXPECT_TRUE(contains(page, "value=\"Night Drive (PRJ-0001)\""));

    // The other forms resolve names the same way.
    expect_redirect(b.post("/marketing/campaigns/new", {{"name", "Launch"}, {"project_id", "Night Drive (PRJ-0001)"}}),
                    "/marketing");
    // The campaign form resolves the full label to the same stored project id.
    EXPECT_EQ(db.text("SELECT project_id FROM marketing_campaigns WHERE name = 'Launch'"), night);
    // The release form accepts the bare code.
    auto res = b.post("/releases/new", {{"project_id", "PRJ-0001"}, {"title", "Single"}, {"release_type", "ep"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(db.text("SELECT project_id FROM releases WHERE title = 'Single'"), night);
}
