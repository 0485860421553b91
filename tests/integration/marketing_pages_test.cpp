// The marketing pages over real HTTP against the real binary: campaigns, content assets, draft
// generation, edit, archive and the Markdown download, text outside ASCII byte for byte, and bad
// input, with what they store checked in the database file itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Removes every hyphen, giving the hex form in which the database file keeps ids: stored
// project_id and campaign_id columns are compared with it, and draft ids are bound in it as query
// parameters.
std::string hex_of(const std::string& id) {
    std::string hex;
    for (char c : id)
        if (c != '-') hex += c;
    return hex;
}

// Each search restarts one byte after the last match, so overlapping matches count too: "aaa"
// searched for "aa" finds offset 0, then offset 1, then nothing from 2, giving 2.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Members initialise in declaration order, so the server exists before the signed-in client and
// the database handle use it, and the client exists before project_id posts through it; every test
// starts with one project, which lands in the baseline counts.
struct MarketingPages : ::testing::Test {
    Server server;
    AdminClient b{server};
    DbFile db{server.db_path()};
    // substr(10) drops a ten-character prefix from the address new_project returns, leaving the
    // project id that the forms post as project_id.
    std::string project_id =
        new_project(
            b, {{"working_title", "Glass Horizon"}, {"genre", "Deep House"}, {"bpm", "126"}, {"musical_key", "Am"}})
            .substr(10);

    // Generates a draft through the form and returns its id (hyphenated).
    std::string generate(const std::string& type, httplib::Params more = {}) {
        // httplib::Params is a multimap, so emplace always adds: these two fields are sent next to
        // whatever the caller passed, and a caller's own project_id would go out as a second
        // value.
        more.emplace("project_id", project_id);
        more.emplace("draft_type", type);
        auto res = b.post("/marketing/drafts/generate", more);
        // EXPECT rather than ASSERT, because ASSERT macros only work in functions returning void;
        // a failure here is recorded and the test goes on with whatever id follows.
        EXPECT_EQ(res->status, 303);
        const std::string location = res->get_header_value("Location");
        EXPECT_EQ(location.rfind("/marketing/drafts/", 0), 0u) << location;
        // "/marketing/drafts/" is 18 characters, so the rest of the Location is the hyphenated
        // draft id.
        return location.substr(18);
    }

    // Rows and events of the marketing area, to see that a refused request stored nothing.
    std::string state() {
        // Five fields joined by '|': campaign count, asset count, draft count, each draft's status
        // run together with its body length, and audit event count. A draft in DRAFT status with a
        // 120-byte body contributes "DRAFT120", so a changed status, body length or new row makes
        // the string differ.
        return db.text(
            "SELECT (SELECT COUNT(*) FROM marketing_campaigns) || '|' || (SELECT COUNT(*) FROM content_assets) || '|' "
            "|| (SELECT COUNT(*) FROM marketing_drafts) || '|' || (SELECT group_concat(status || length(body)) FROM "
            "marketing_drafts) || '|' || (SELECT COUNT(*) FROM audit_events)");
    }
};

// One sequence from an empty overview to an archived draft; the audit check at the end counts the
// events of every earlier step, so reordering or dropping a step changes the expected list.
TEST_F(MarketingPages, CampaignAssetAndADraftFromGenerationToArchive) {
    EXPECT_TRUE(contains(b.page("/marketing"), "No drafts yet"));

    // The name is sent padded with spaces and the type empty; the check below expects the name
    // trimmed, the type CUSTOM, the status DRAFT and the project stored in hex form.
    expect_redirect(
        b.post("/marketing/campaigns/new", {{"name", "  Launch  "}, {"campaign_type", ""}, {"project_id", project_id}}),
        "/marketing");
    EXPECT_EQ(db.text("SELECT name || '|' || campaign_type || '|' || status || '|' || project_id FROM "
                      "marketing_campaigns"),
              "Launch|CUSTOM|DRAFT|" + hex_of(project_id));
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'marketing.campaign_created'"),
              "Marketing campaign 'Launch' created.");
    // No project is posted here, and the lowercase type is expected back in upper case.
    expect_redirect(b.post("/marketing/campaigns/new", {{"name", "Six weeks"}, {"campaign_type", "six_week"}}),
                    "/marketing");
    EXPECT_EQ(db.text("SELECT campaign_type FROM marketing_campaigns WHERE name = 'Six weeks'"), "SIX_WEEK");

    expect_redirect(b.post("/marketing/content-assets/new",
                           {{"title", " Teaser clip "}, {"content_type", "short_video"}, {"project_id", ""}}),
                    "/marketing");
    // An empty project_id is stored as NULL, which ifnull turns into 'none'; the title is trimmed
    // and the content type upper-cased, with IDEA as the starting status.
    EXPECT_EQ(db.text("SELECT title || '|' || content_type || '|' || status || '|' || ifnull(project_id, 'none') || "
                      "'|' || ifnull(campaign_id, 'none') FROM content_assets"),
              "Teaser clip|SHORT_VIDEO|IDEA|none|none");

    const std::string id = generate("sync_pitch");
    const std::string url = "/marketing/drafts/" + id;
    // The title joins the draft type's label and the project's working title with " -- ".
    EXPECT_EQ(db.text("SELECT title || '|' || status || '|' || template_version FROM marketing_drafts"),
              "Sync Pitch -- Glass Horizon|DRAFT|1");
    const std::string body = db.text("SELECT body FROM marketing_drafts");
    // The project's bpm, posted as "126", is rendered with two decimals, followed by its key.
    EXPECT_NE(body.find("Tempo/key: 126.00 BPM, Am\n"), std::string::npos);
    std::string page = b.page(url);
    EXPECT_TRUE(contains(page, "Sync Pitch -- Glass Horizon"));
    // The draft page carries a copy control whose target is the body element.
    EXPECT_TRUE(contains(page, "data-copy=\"#draft-body\""));
    EXPECT_TRUE(contains(page, "Tempo/key: 126.00 BPM, Am"));
    const std::string overview = b.page("/marketing");
    for (const char* shown : {"Launch", "Six weeks", "Teaser clip", "Sync Pitch -- Glass Horizon"})
        EXPECT_TRUE(contains(overview, shown)) << shown;

    // Export returns the title as a Markdown heading, a blank line, the stored body and one
    // closing newline; the file name is the draft type plus the hyphenated id, given both as a
    // quoted filename and as a UTF-8 filename* value.
    auto res = b.get(url + "/export");
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"sync_pitch-" + id + ".md\"; filename*=UTF-8''sync_pitch-" + id + ".md");
    EXPECT_EQ(res->body, "# Sync Pitch -- Glass Horizon\n\n" + body + "\n");

    // A release of the project and a campaign: the release's own fields fill the draft.
    auto made = b.post("/releases/new",
                       {{"project_id", project_id}, {"title", "Glass Horizon"}, {"release_type", "streaming_single"}});
    // The same ten-character prefix is cut from the release page address to leave the release id.
    const std::string release_id = made->get_header_value("Location").substr(10);
    // The answer to this post goes unchecked; the announcement lines checked further down show
    // whether the date and distributor were stored.
    b.post("/releases/" + release_id + "/details", {{"release_date", "2027-03-14"}, {"distributor", "Ditto Music"}});
    const std::string campaign = db.text("SELECT id FROM marketing_campaigns WHERE name = 'Launch'");
    // The campaign id read from the file is in hex form, so hyphenated turns it back into the form
    // a browser posts.
    const std::string announced =
        generate("release_announcement", {{"release_id", release_id}, {"campaign_id", hyphenated(campaign)}});
    EXPECT_EQ(db.text("SELECT campaign_id FROM marketing_drafts WHERE id = ?", hex_of(announced)), campaign);
    const std::string announcement = db.text("SELECT body FROM marketing_drafts WHERE id = ?", hex_of(announced));
    // The release type comes out lowercase with its underscore as a space, and the genre "Deep
    // House" becomes a hashtag without its space.
    for (const char* line : {"Release type: streaming single\n", "Release date: 2027-03-14\n",
                             "Available via: Ditto Music\n", "#NewMusic #DeepHouse\n"})
        EXPECT_NE(announcement.find(line), std::string::npos) << line;

    // Edit: the text as posted, untrimmed, with the CR LF line breaks of a text box as LF; an empty
    // text included; a missing field is the empty text.
    expect_redirect(b.post(url + "/edit", {{"body", "  New text\r\nline two\r  "}}), url);
    // Only the CR LF pair became LF: the lone CR before the trailing spaces stays, leading and
    // trailing spaces stay, and the status moves from DRAFT to EDITED.
    EXPECT_EQ(db.text("SELECT body || '|' || status FROM marketing_drafts WHERE id = ?", hex_of(id)),
              "  New text\nline two\r  |EDITED");
    // A post with no body field counts as an empty text and is stored, still setting edited_at.
    expect_redirect(b.post(url + "/edit", {}), url);
    EXPECT_EQ(db.text("SELECT length(body) || '|' || status || '|' || (edited_at IS NOT NULL) FROM marketing_drafts "
                      "WHERE id = ?",
                      hex_of(id)),
              "0|EDITED|1");
    // With an empty body the export is the heading line, the blank line and the closing newline:
    // three newlines in a row.
    EXPECT_EQ(b.get(url + "/export")->body, "# Sync Pitch -- Glass Horizon\n\n\n");

    // Archiving redirects to the overview rather than back to the draft page.
    expect_redirect(b.post(url + "/archive"), "/marketing");
    EXPECT_EQ(db.text("SELECT status FROM marketing_drafts WHERE id = ?", hex_of(id)), "ARCHIVED");
    // Two generations (the pitch and the announcement), the two edits, then the archive, in rowid
    // order.
    EXPECT_EQ(
        db.column("SELECT event_type FROM audit_events WHERE event_type LIKE 'marketing.draft%' ORDER BY rowid"),
        (std::vector<std::string>{"marketing.draft_generated", "marketing.draft_generated", "marketing.draft_edited",
                                  "marketing.draft_edited", "marketing.draft_archived"}));
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'marketing.draft_archived'"),
              "Draft 'Sync Pitch -- Glass Horizon' archived.");
}

// 31 drafts alternate between two types, odd i giving tiktok_caption; the newest is then archived,
// so the page should drop the first one generated while still listing the archived newest one.
TEST_F(MarketingPages, TheOverviewListsTheThirtyNewestDraftsArchivedOnesIncluded) {
    std::vector<std::string> ids;
    for (int i = 0; i < 31; ++i) ids.push_back(generate(i % 2 ? "tiktok_caption" : "dj_outreach"));
    expect_redirect(b.post("/marketing/drafts/" + ids.back() + "/archive"), "/marketing");
    const std::string page = b.page("/marketing");
    // Exactly 30 also needs every other link on the page to avoid this href prefix.
    EXPECT_EQ(count_of(page, "href=\"/marketing/drafts/"), 30u);
    // The closing quote keeps the id from matching inside a longer address such as that draft's
    // /export link.
    EXPECT_FALSE(contains(page, "/marketing/drafts/" + ids.front() + "\""));
    EXPECT_TRUE(contains(page, "/marketing/drafts/" + ids.back() + "\""));
    EXPECT_TRUE(contains(page, "Archived"));
}

TEST_F(MarketingPages, TextOutsideAsciiSurvivesByteForByte) {
    // An emoji, an e with a combining acute accent, Hebrew and Arabic (right to left).
    const std::string title =
        "Caf\x65\xcc\x81 \xf0\x9f\x8e\xa7 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd9\x84\xd9\x8a\xd9\x84";
    // A second project whose working title is the multi-script string; its id is the address minus
    // the ten-character prefix.
    const std::string unicode_project = new_project(b, {{"working_title", title}}).substr(10);
    auto res =
        b.post("/marketing/drafts/generate", {{"project_id", unicode_project}, {"draft_type", "instagram_caption"}});
    ASSERT_EQ(res->status, 303);
    const std::string url = res->get_header_value("Location");
    const std::string id = url.substr(18);
    EXPECT_EQ(db.text("SELECT title FROM marketing_drafts"), "Instagram Caption -- " + title);
    // The body opens with the title in double quotes; title.size() + 2 covers the title bytes and
    // both quote characters.
    EXPECT_EQ(db.text("SELECT body FROM marketing_drafts").substr(0, title.size() + 2), "\"" + title + "\"");
    const std::string page = b.page(url);
    EXPECT_TRUE(contains(page, "Instagram Caption -- " + title));
    // On the page the quotes appear as &quot; entities while the other bytes, including the same
    // four-byte sequence that appears in the title, come through unchanged.
    EXPECT_TRUE(contains(page, "&quot;" + title + "&quot; is out now. \xf0\x9f\x8e\xa7"));
    EXPECT_TRUE(contains(b.page("/marketing"), title));

    // Every byte of the edited text is outside ASCII except the newlines, the spaces and the
    // title's ASCII letters.
    const std::string edited = "\xe2\x80\x8f" + title + "\n\xf0\x9f\x94\x97 \xd8\xb1\xd8\xa7\xd8\xa8\xd8\xb7\n";
    expect_redirect(b.post(url + "/edit", {{"body", edited}}), url);
    EXPECT_EQ(db.text("SELECT body FROM marketing_drafts"), edited);
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'marketing.draft_edited'"),
              "Draft 'Instagram Caption -- " + title + "' edited.");
    // The export keeps the edited bytes exactly, with the usual heading, blank line and closing
    // newline.
    EXPECT_EQ(b.get(url + "/export")->body, "# Instagram Caption -- " + title + "\n\n" + edited + "\n");
    // The final newline is left out of the search, so only the text before it must appear on the
    // page.
    EXPECT_TRUE(contains(b.page(url), edited.substr(0, edited.size() - 1)));
}

TEST_F(MarketingPages, BadInputIsRefusedClearlyAndStoresNothing) {
    // The baseline is taken after this draft and the other project's release exist, so they count
    // in it and are not changes.
    const std::string id = generate("sync_pitch");
    const std::string url = "/marketing/drafts/" + id;
    // A release of a different project, used below as a release that does not belong to the
    // fixture's project.
    auto other = b.post("/releases/new", {{"project_id", new_project(b, {{"working_title", "Other"}}).substr(10)},
                                          {"title", "Other"},
                                          {"release_type", "ep"}});
    const std::string other_release = other->get_header_value("Location").substr(10);
    // A well-formed id that the cases below expect to match no row.
    const std::string nobody = "00000000-0000-4000-8000-000000000000";
    const std::string before = state();

    // A refused post: where it goes, what it sends, the status expected and a piece of text the
    // answer must contain.
    struct Case {
        std::string path;
        httplib::Params form;
        int status;
        std::string message;
    };
    // Each case is expected to answer at once with its status; the 201- and 301-character values
    // lie one past the name and title limits named in the messages.
    const std::vector<Case> refused = {
        {"/marketing/campaigns/new",
         {{"name", "X"}, {"campaign_type", "weekly"}},
         400,
         "Choose one of the campaign types."},
        {"/marketing/campaigns/new", {{"name", "X"}, {"project_id", "not-a-uuid"}}, 400, "Choose one of the projects."},
        {"/marketing/campaigns/new", {{"name", "X"}, {"project_id", nobody}}, 400, "Choose one of the projects."},
        {"/marketing/campaigns/new", {{"name", std::string(201, 'n')}}, 400, "at most 200 characters"},
        {"/marketing/content-assets/new",
         {{"title", "X"}, {"content_type", "reel"}},
         400,
         "Choose one of the content types."},
        {"/marketing/content-assets/new",
         {{"title", std::string(301, 't')}, {"content_type", "image"}},
         400,
         "at most 300 characters"},
        {"/marketing/drafts/generate",
         {{"project_id", project_id}, {"draft_type", "tweet"}},
         400,
         "Choose one of the draft types."},
        {"/marketing/drafts/generate",
         {{"project_id", "zzz"}, {"draft_type", "sync_pitch"}},
         400,
         "Choose one of the projects."},
        {"/marketing/drafts/generate",
         {{"project_id", project_id}, {"draft_type", "sync_pitch"}, {"release_id", other_release}},
         400,
         "Choose a release of the chosen project."},
        {"/marketing/drafts/generate",
         {{"project_id", project_id}, {"draft_type", "sync_pitch"}, {"campaign_id", nobody}},
         400,
         "Choose one of the campaigns."},
        {"/marketing/drafts/not-a-uuid/edit", {{"body", "x"}}, 404, "Draft not found."},
        {"/marketing/drafts/not-a-uuid/archive", {}, 404, "Draft not found."},
    };
    // ASSERT_TRUE stops the whole test at the first post that gets no answer, since the checks
    // after it would read a null result.
    for (const auto& c : refused) {
        auto res = b.post(c.path, c.form);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.message;
        EXPECT_TRUE(contains(res->body, c.message)) << c.path << " " << c.message;
        // Only the 400 answers re-render a form, so only they are checked for a field marked
        // invalid.
        if (c.status == 400) {
            EXPECT_TRUE(contains(res->body, "aria-invalid=\"true\"")) << c.message;
        }
    }
    // A malformed id is a 404 on reads as well, unlike the well-formed unknown id, which redirects
    // further down.
    for (const char* path : {"/marketing/drafts/not-a-uuid", "/marketing/drafts/not-a-uuid/export"})
        EXPECT_EQ(b.get(path)->status, 404) << path;

    // Redirects that change nothing: empty required fields, rows that do not exist, a forged token.
    const std::vector<std::pair<std::string, httplib::Params>> redirected = {
        {"/marketing/campaigns/new", {{"name", "   "}}},
        {"/marketing/content-assets/new", {{"title", "X"}, {"content_type", ""}}},
        {"/marketing/drafts/generate", {{"project_id", project_id}}},
        {"/marketing/drafts/generate", {{"project_id", nobody}, {"draft_type", "sync_pitch"}}},
        {"/marketing/drafts/" + nobody + "/edit", {{"body", "x"}}},
        {"/marketing/drafts/" + nobody + "/archive", {}},
        {"/marketing/campaigns/new", {{"name", "Forged"}, {"csrf_token", "forged"}}},
        {"/marketing/drafts/generate", {{"project_id", project_id}, {"draft_type", "sync_pitch"}, {"csrf_token", "x"}}},
        {url + "/archive", {{"csrf_token", "forged"}}},
    };
    // Each of these goes back to the overview; the forged-token edit returns to the draft page
    // instead.
    for (const auto& [path, form] : redirected) expect_redirect(b.post(path, form), "/marketing");
    expect_redirect(b.post(url + "/edit", {{"body", "forged"}, {"csrf_token", "forged"}}), url);
    expect_redirect(b.get("/marketing/drafts/" + nobody), "/marketing");
    expect_redirect(b.get("/marketing/drafts/" + nobody + "/export"), "/marketing");

    // A body over the field limit is refused before it is read.
    auto huge = b.post(url + "/edit", {{"body", std::string(70 * 1024, 'x')}});
    // The body is 70 KiB of a single letter.
    ASSERT_TRUE(huge);
    // 413 means the size itself is refused, before any form validation runs.
    EXPECT_EQ(huge->status, 413);
    // Equal strings mean none of the refusals, redirects or the oversized post added a row or
    // event or changed a draft's status or body length.
    EXPECT_EQ(state(), before);

    // Signed out, every page and post goes to the login.
    Client stranger(server);
    // A client with no sign-in gets 303 with a Location starting "/login" for the overview, the
    // draft page and its export alike.
    for (const std::string& path : {std::string("/marketing"), url, url + "/export"}) {
        auto res = stranger.get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 303) << path;
        EXPECT_EQ(res->get_header_value("Location").rfind("/login", 0), 0u) << path;
    }
    // A signed-out post is redirected the same way, and the state string shows it archived
    // nothing.
    EXPECT_EQ(stranger.post(url + "/archive")->status, 303);
    EXPECT_EQ(state(), before);
}

}  // namespace
