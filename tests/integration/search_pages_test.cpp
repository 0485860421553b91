// The search page over real HTTP against the real binary: what one query finds, the limit of 20,
// and saved searches kept in the settings store.
#include <gtest/gtest.h>

#include <string>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Counts overlapping occurrences, restarting one character after each hit.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(SearchPages, ProjectsArtistsAndReleasesByAPieceOfTheirText) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    // Creating 25 "Night N" projects first makes Summer the 26th, hence its code PRJ-0026.
    for (int i = 1; i <= 25; ++i) new_project(b, {{"working_title", "Night " + std::to_string(i)}});
    const std::string summer = new_project(b, {{"working_title", "Summer"}});
    b.post("/artists/new", {{"name", "Nova Night"}});
    b.post("/releases/new", {{"project_id", summer.substr(10)}, {"title", "Summer Mix"}, {"release_type", "ep"}});

    std::string page = b.page("/search?q=night");
    // All 25 Night projects match, but the project list stops at 20.
    EXPECT_EQ(count_of(page, "<a class=\"list-item\" href=\"/projects/"), 20u);
    EXPECT_TRUE(contains(page, "Nova Night"));
    // No release matches "night", and the releases section says so.
    EXPECT_TRUE(contains(page, "No release."));
    // The project code is matched case-insensitively.
    page = b.page("/search?q=prj-0026");
    EXPECT_EQ(count_of(page, "<a class=\"list-item\" href=\"/projects/"), 1u);
    EXPECT_TRUE(contains(page, ">Summer<"));
    // A final title is found and shown beside the code, also by a search asked before the change.
    EXPECT_FALSE(contains(b.page("/search?q=summer"), "Endless Summer"));
    b.post(summer + "/edit", {{"final_title", "Endless Summer"}});
    // After the edit, the same query shows the code and the final title together.
    EXPECT_TRUE(contains(b.page("/search?q=summer"), "PRJ-0026 · Endless Summer"));
    page = b.page("/search?q=endless");
    EXPECT_EQ(count_of(page, "<a class=\"list-item\" href=\"" + summer + "\""), 1u);
    EXPECT_TRUE(contains(page, "PRJ-0026 · Endless Summer"));
    // An upper-case query finds the release titled "Summer Mix".
    EXPECT_TRUE(contains(b.page("/search?q=MIX"), "Summer Mix"));
    // A query of three encoded spaces counts as blank and gets the prompt instead of results.
    page = b.page("/search?q=%20%20%20");
    EXPECT_TRUE(contains(page, "What are you looking for?"));
    // Percent-encoded punctuation in the query must still give a page rather than an error.
    EXPECT_EQ(b.get("/search?q=%25%27%22%3C")->status, 200);
}

TEST(SearchPages, SavedSearchesStayInTheirNamespace) {
    Server server;
    AdminClient b(server);
    DbFile db(server.db_path());
    // The client decodes the Location header it reads; the page's own links below show the encoding.
    expect_redirect(b.post("/search/saved-filters/new", {{"name", "Rock"}, {"query", "rock & roll"}}),
                    "/search?q=rock & roll");
    // A second filter with the same name as the first.
    expect_redirect(b.post("/search/saved-filters/new", {{"name", "Rock"}, {"query", "rock"}}), "/search?q=rock");
    expect_redirect(b.post("/search/saved-filters/new", {{"name", ""}, {"query", "jazz"}}), "/search?q=jazz");
    expect_redirect(b.post("/search/saved-filters/new", {{"name", "Forged"}, {"query", "x"}, {"csrf_token", "f"}}),
                    "/search?q=x");
    // Of the four posts, exactly two leave a row under saved_filter:.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'saved_filter:%'"), 2);
    const std::string page = b.page("/search?q=rock%20%26%20roll");
    // The ampersand is HTML-escaped in the search box and percent-encoded in the saved link.
    EXPECT_TRUE(contains(page, "value=\"rock &amp; roll\""));
    EXPECT_TRUE(contains(page, "href=\"/search?q=rock%20%26%20roll\""));

    // The oldest saved filter by rowid, the "rock & roll" one.
    const std::string key = db.text("SELECT key FROM app_settings WHERE key LIKE 'saved_filter:%' ORDER BY rowid");
    expect_redirect(b.post("/search/saved-filters/" + key + "/delete"), "/search");
    EXPECT_FALSE(contains(b.page("/search?q=rock%20%26%20roll"), "href=\"/search?q=rock%20%26%20roll\""));
    // A key outside the saved_filter: namespace and a key that does not exist both redirect. The
    // counts below show neither deleted anything.
    expect_redirect(b.post("/search/saved-filters/first_run_complete/delete"), "/search");
    expect_redirect(b.post("/search/saved-filters/saved_filter:nothing/delete"), "/search");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'saved_filter:%'"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM app_settings WHERE key = 'first_run_complete'"), 1);
}

}  // namespace
