// The analytics page over real HTTP against the real binary: the CSV upload with its limits (the
// declared length refused before reading, a chunked body cut off at the limit, the 5 MiB file),
// its refusals that store nothing, manual entry, the template and the summaries on the page.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// 5 MiB, 5 * 1024 * 1024 bytes; the oversized case below is one byte more and the capped file
// exactly this size.
constexpr size_t MAX_CSV_BYTES = 5242880;

// Each test gets its own server, a signed-in admin client and the server's database file; server
// is declared first because b and db are built from it, and members are initialised in declaration
// order.
struct AnalyticsPages : ::testing::Test {
    Server server;
    AdminClient b{server};
    DbFile db{server.db_path()};

    // Builds the import form from a default file and a November period; each item in more first
    // removes any item of the same name and is then appended, so a case can replace period_start
    // or the file, or add another part.
    httplib::Result upload(const std::string& csv, httplib::MultipartFormDataItems more = {},
                           const std::string& filename = "numbers.csv") {
        httplib::MultipartFormDataItems items = {{"csv_file", csv, filename, "text/csv"},
                                                 {"period_start", "2026-11-01", "", ""},
                                                 {"period_end", "2026-11-30", "", ""}};
        for (auto& item : more) {
            std::erase_if(items, [&](const auto& i) { return i.name == item.name; });
            items.push_back(item);
        }
        return b.post_multipart("/analytics/import", items);
    }
    // Refused uploads must leave this count at zero.
    int64_t stored() { return db.count("SELECT COUNT(*) FROM analytics_imports"); }
};

TEST_F(AnalyticsPages, AnUploadIsSummedOnThePage) {
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    // The first ten characters of what new_project returns are dropped to leave the id used in the
    // form and the URLs.
    const std::string project_id = project.substr(10);
    // The CSV opens with a UTF-8 byte order mark, uses CRLF line ends, quotes a reference that
    // holds a comma, and has one row with an unknown metric.
    auto res = upload(
        "\xEF\xBB\xBFmetric_type,value,channel,content_reference\r\nstreams,1200,Spotify,\r\n"
        "video_views,300,TikTok,\"Reel 1, cut\"\r\nrevenue,19.5,,\r\nplays,4,,\r\n",
        {{"project_id", project_id, "", ""}, {"source_name", "Distributor report", "", ""}});
    expect_redirect(res, "/analytics?project_id=" + project_id);
    // The header is row 1, so streams, video_views and revenue on rows 2 to 4 give a row_count of
    // 3, and plays on row 5 is skipped with a warning.
    EXPECT_EQ(db.text("SELECT row_count || '|' || original_filename || '|' || warnings FROM analytics_imports"),
              "3|numbers.csv|[\"Row 5: unknown metric_type 'plays'; skipped.\"]");
    const std::string page = b.page("/analytics?project_id=" + project_id);
    // The value 1200 shows with a thousands separator, and the warning's quotes appear
    // HTML-escaped.
    for (const char* text : {"Spotify", "TikTok", "Reel 1, cut", "1,200", "19.5", "Over time",
                             "Row 5: unknown metric_type &apos;plays&apos;; skipped."})
        EXPECT_TRUE(contains(page, text)) << text;
    EXPECT_TRUE(contains(page, "<svg class=\"bar-chart-bar\""));

    // A single value, and the template.
    expect_redirect(b.post("/analytics/manual-entry", {{"metric_type", "streams"},
                                                       {"value", "100"},
                                                       {"period_start", "2026-11-30"},
                                                       {"period_end", "2026-11-01"},
                                                       {"channel", "Bandcamp"}}),
                    "/analytics");
    // The manual entry above gave its period backwards, from the 30th to the 1st, and was still
    // recorded; the audit summary shows the value as 100.0.
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'analytics.manual_metric_added'"),
              "Manually recorded streams = 100.0.");
    auto tmpl = b.get("/analytics/csv-template");
    EXPECT_EQ(tmpl->get_header_value("Content-Disposition"),
              "attachment; filename=\"corvalane-analytics-template.csv\"");
    EXPECT_EQ(tmpl->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    // The template's first line is the same header row the import reads: 43 characters plus CRLF
    // make the 45 compared.
    EXPECT_EQ(tmpl->body.substr(0, 45), "metric_type,value,channel,content_reference\r\n");
}

TEST_F(AnalyticsPages, RefusedUploadsStoreNothing) {
    struct Case {
        std::string csv;
        httplib::MultipartFormDataItems more;
        int status;
        std::string message;
    };
    // Content and form errors answer 400, size errors 413; the source_name case is 16385 bytes,
    // one over 16 KB, and the "one file" case sends two file parts.
    const std::vector<Case> cases = {
        {"metric_type,value\nplays,1", {}, 400, "CSV has no valid data rows. Check the CSV template."},
        {"metric_type,value\nstreams,1",
         {{"period_start", "2026-12-01", "", ""}},
         400,
         "Period end must be on or after period start."},
        {"metric_type,value\nstreams,1", {{"period_start", "1st of May", "", ""}}, 400, "Could not import CSV:"},
        {"metric_type,value\nstreams,1", {{"project_id", "nope", "", ""}}, 400, "Could not import CSV:"},
        {"metric_type,value\nstreams,1",
         {{"project_id", "00000000-0000-0000-0000-000000000000", "", ""}},
         400,
         "Selected project does not exist."},
        {"metric_type,value\n\"open", {}, 400, "Could not import CSV:"},
        {"metric_type,value\nstreams,1",
         {{"csv_file", "x", "second.csv", "text/csv"}, {"extra", "1", "two.csv", "text/csv"}},
         400,
         "one file"},
        {std::string(MAX_CSV_BYTES + 1, 'a'), {}, 413, "CSV imports are limited to 5 MiB."},
        {"metric_type,value\nstreams,1",
         {{"source_name", std::string(16385, 's'), "", ""}},
         413,
         "is too long: a field may hold at most 16 KB"},
    };
    // ASSERT stops the loop on a dropped connection before res is dereferenced; the body excerpt
    // helps when the message is missing.
    for (const auto& c : cases) {
        auto res = upload(c.csv, c.more);
        ASSERT_TRUE(res) << c.message;
        EXPECT_EQ(res->status, c.status) << c.message;
        EXPECT_TRUE(contains(res->body, c.message)) << c.message << ": " << res->body.substr(0, 300);
    }
    // Without a file or a period: nothing, back to the page.
    auto res = b.post_multipart("/analytics/import", {{"period_start", "2026-11-01", "", ""}});
    // A form with no file and no period end gives neither an error nor a stored import, only a
    // redirect back.
    expect_redirect(res, "/analytics");
    // None of the refused cases stored anything, not even a source record for the cases that named
    // a source.
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM analytics_sources"), 0);

    // A file of exactly 5 MiB is taken (a hundred rows, then blank lines up to the size).
    std::string capped = "metric_type,value\n";
    // The 18-byte header plus 100 rows of 10 bytes make 1018 bytes; newline padding brings the
    // file to exactly MAX_CSV_BYTES, so the limit is inclusive.
    for (int i = 0; i < 100; ++i) capped += "streams,1\n";
    capped += std::string(MAX_CSV_BYTES - capped.size(), '\n');
    res = upload(capped);
    // 303 is the redirect after a successful import.
    EXPECT_EQ(res->status, 303) << res->body.substr(0, 300);
    EXPECT_EQ(stored(), 1);
}

TEST_F(AnalyticsPages, OversizedBodiesAreRefusedBeforeOrWhileTheyAreRead) {
    // Raw requests bypass the client library, so the session and CSRF cookies are copied into a
    // header by hand.
    const std::string cookie =
        "Cookie: corvalane_session=" + b.cookies["corvalane_session"] + "; corvalane_csrf=" + b.csrf();
    // A declared length one byte over the limit: refused before a byte of it is read.
    RawConnection declared("127.0.0.1", server.port);
    // 5308417 is 5242880 + 65536 + 1; no body follows, so the 413 has to come from the headers
    // alone.
    declared.send(raw_request("POST", "/analytics/import",
                              {cookie, "Content-Type: multipart/form-data; boundary=x", "Content-Length: 5308417"}));
    auto answer = declared.read_response(5s);
    EXPECT_EQ(answer.status, 413) << answer.head;
    EXPECT_TRUE(contains(answer.body, "CSV imports are limited to 5 MiB."));

    // A chunked body that goes on and on: cut off once it passes the limit, memory flat.
    const long before = resident_kib(server.child->pid());
    RawConnection flood("127.0.0.1", server.port);
    flood.send(raw_request("POST", "/analytics/import",
                           {cookie, "Content-Type: multipart/form-data; boundary=x", "Transfer-Encoding: chunked"}));
    // Each chunk is 64 KiB of 'z', framed by its hex size line, here "10000", and a closing CRLF.
    const std::string piece(64 * 1024, 'z');
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string one_chunk = size + piece + "\r\n";
    // Sending stops at 64 MiB or as soon as a send fails, and sent counts payload bytes only.
    size_t sent = 0;
    while (sent < 64u * 1024 * 1024 && flood.send(one_chunk)) sent += piece.size();
    auto refused = flood.read_response(3s);
    EXPECT_TRUE(refused.status == 413 || refused.status == 0) << refused.head;
    // Fewer than 32 MiB sent means sends began failing long before the 64 MiB cap.
    EXPECT_LT(sent, 32u * 1024 * 1024) << "the server read far past the limit";
    // Growth under 24 MiB, 24 * 1024 KiB, shows the endless body was not buffered as it arrived.
    EXPECT_LT(resident_kib(server.child->pid()) - before, 24 * 1024);
    EXPECT_EQ(stored(), 0);
    // The server still answers after the flood.
    EXPECT_EQ(b.get("/healthz")->status, 200);
}

}  // namespace
