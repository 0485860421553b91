// The CSV reader, the analytics CSV parser with its warnings word for word, imports and manual
// values with their audit texts, and the sums, on a real migrated database.
#include "services/analytics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/csv.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace analytics = services::analytics;

// CRLF and LF both end a record. A blank line is a record with no fields, and a quoted field may
// hold commas, doubled quotes and newlines. records[3].line is 5 because physical lines are
// counted, including the one inside the quoted "two\nlines".
TEST(CsvReader, QuotesLineBreaksAndBlankLines) {
    const auto records = csv::read("a,\"b,c\",\"say \"\"hi\"\"\"\r\n\n\"two\nlines\",x\r\nlast");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    EXPECT_TRUE(records[1].fields.empty());
    EXPECT_EQ(records[2].fields, (std::vector<std::string>{"two\nlines", "x"}));
    EXPECT_EQ(records[3].fields, (std::vector<std::string>{"last"}));
    EXPECT_EQ(records[3].line, 5u);
    // A lone comma gives two empty fields.
    EXPECT_EQ(csv::read(",\n").at(0).fields, (std::vector<std::string>{"", ""}));
    EXPECT_THROW(csv::read("\"open"), csv::CsvFormatError);
    // MAX_FIELD_BYTES is inclusive: a field of exactly that size reads, and one byte more throws
    // CsvFormatError.
    EXPECT_THROW(csv::read(std::string(csv::MAX_FIELD_BYTES + 1, 'x')), csv::CsvFormatError);
    EXPECT_NO_THROW(csv::read(std::string(csv::MAX_FIELD_BYTES, 'x')));
    // quote wraps a value in quotes only when it holds a separator.
    EXPECT_EQ(csv::quote("a,b"), "\"a,b\"");
    EXPECT_EQ(csv::quote("plain"), "plain");
}

TEST(AnalyticsCsv, RowsAndWarningsWordForWord) {
    struct Case {
        std::string text;
        size_t rows;
        std::vector<std::string> warnings;
    };
    // Header names are trimmed and matched without case, and metric values are lowercased. Rows
    // are numbered with the header as row 1 and blank lines skipped: in the blank-line case
    // 'plays' is Row 2 and 'streams,x' is Row 3. An extra unquoted field ("1,000") is ignored,
    // while a quoted "1,000" is not numeric. NUMERIC(18, 4) leaves 14 integer digits, so
    // 99999999999999.99 is kept and 1e14 is refused.
    const std::vector<Case> cases = {
        {"", 0, {"CSV file is empty or has no header row."}},
        {"\nstreams,1", 0, {"Missing required column(s): metric_type, value."}},
        {"metric_type,channel\nstreams,x", 0, {"Missing required column(s): value."}},
        {"metric_type,value", 0, {"No valid data rows found in the CSV."}},
        {" Metric_Type ,VALUE,Channel\nStreams,12,Spotify", 1, {}},
        {"metric_type,value\nstreams,-5", 1, {"Row 2: negative value for 'streams'; kept, please verify."}},
        {"metric_type,value\nplays,12",
         0,
         {"Row 2: unknown metric_type 'plays'; skipped.", "No valid data rows found in the CSV."}},
        {"metric_type,value\nstreams,1,000", 1, {}},
        {"metric_type,value\nstreams,abc\nstreams,\nstreams,nan\n,4\nstreams,1_000",
         1,
         {"Row 2: value 'abc' is not numeric; skipped.", "Row 3: value '' is not numeric; skipped.",
          "Row 4: value must be a finite number; skipped.", "Row 5: missing metric_type; skipped."}},
        {"metric_type,value\n\nplays,1\n\n\nstreams,x",
         0,
         {"Row 2: unknown metric_type 'plays'; skipped.", "Row 3: value 'x' is not numeric; skipped.",
          "No valid data rows found in the CSV."}},
        {"metric_type,value\nstreams,\"1,000\"",
         0,
         {"Row 2: value '1,000' is not numeric; skipped.", "No valid data rows found in the CSV."}},
        // The value column is NUMERIC(18, 4): what it cannot hold is skipped, never wrapped round.
        {"metric_type,value\nstreams,1e14\nstreams,-9223372036854775808\nstreams,99999999999999.99",
         1,
         {"Row 2: value '1e14' is too large to store; skipped.",
          "Row 3: value '-9223372036854775808' is too large to store; skipped."}},
    };
    // Warnings are compared as whole lists, so their order and exact wording both count.
    for (const auto& c : cases) {
        auto result = analytics::parse_analytics_csv(c.text);
        EXPECT_EQ(result.rows.size(), c.rows) << c.text;
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
    // The channel is trimmed (" Spotify " becomes "Spotify"), an empty channel becomes nullopt,
    // and an absent content_reference column gives nullopt.
    auto r = analytics::parse_analytics_csv(" Metric_Type ,VALUE,Channel\nStreams,12, Spotify \nstreams,1_000,");
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].metric_type, "streams");
    EXPECT_EQ(r.rows[0].channel, "Spotify");
    EXPECT_EQ(r.rows[0].content_reference, std::nullopt);
    // 1_000 is read as 1000.
    EXPECT_EQ(r.rows[1].value, 1000);
    EXPECT_EQ(r.rows[1].channel, std::nullopt);

    // Numbers as the parser reads them.
    for (const char* ok : {"1", "-2.5", "+3e2", ".5", "5.", "1_000.000_1", "1E-3", "INF", "-Infinity", "nAn"})
        EXPECT_TRUE(analytics::parse_number(ok).has_value()) << ok;
    // Refused: doubled, leading or trailing underscores, thousands commas, currency signs, hex, a
    // bare exponent, inner spaces, and partial words.
    for (const char* bad : {"", "1,000", "$5", "1__0", "_1", "1_", "e5", "1e", "--1", "1 2", "0x10", "infinit"})
        EXPECT_FALSE(analytics::parse_number(bad).has_value()) << bad;
}

TEST(AnalyticsCsv, TheRowLimitRejectsTheWholeFile) {
    std::string text = "metric_type,value\n";
    for (int i = 0; i < 10000; ++i) text += "streams,1\n";
    // Exactly 10,000 data rows are accepted.
    EXPECT_EQ(analytics::parse_analytics_csv(text).rows.size(), 10000u);
    // One more data row, 10,001 in all, makes the whole file fail with CSVImportError, not just
    // the row past the limit.
    text += "\n\nstreams,1\n";
    try {
        analytics::parse_analytics_csv(text);
        FAIL() << "no error";
    } catch (const analytics::CSVImportError& e) {
        EXPECT_STREQ(e.what(), "CSV imports are limited to 10,000 data rows.");
    }
    // The template uses CRLF line ends and lists all four columns, with two sample rows.
    EXPECT_EQ(analytics::csv_template_text(),
              "metric_type,value,channel,content_reference\r\nstreams,0,Spotify,\r\nvideo_views,0,TikTok,Reel 1\r\n");
}

// The import helper looks up or creates the "Manual CSV import" source on every call, so repeated
// imports share one source row. It records the parsed rows for a single day in USD as RAW data.
struct Analytics : ServiceFixture {
    Date day = Date::from_ymd(2026, 11, 1);
    models::AnalyticsImport import(const std::string& csv, std::optional<Uuid> project_id,
                                   std::optional<std::string> filename = "numbers.csv") {
        auto source = analytics::get_or_create_source(s(), "Manual CSV import", models::AnalyticsSourceType::OTHER);
        return analytics::record_import(s(), source, analytics::parse_analytics_csv(csv), day, day, "USD",
                                        models::RawOrCalculated::RAW, project_id, std::nullopt, filename, user_id);
    }
};

TEST_F(Analytics, ImportsAndSumsOfAProject) {
    // A second project with 1000 streams shows that the per-project sums leave it out.
    auto other = services::catalog::create_project(s(), "Other");
    import(
        "metric_type,value,channel,content_reference\nstreams,100,Spotify,Reel\nvideo_views,50,TikTok,Reel\n"
        "streams,30,,Teaser\nadvertising_spend,25,,\nrevenue,10,,\nbeat_sales,5,,\nplays,1,,",
        project.id);
    import("metric_type,value\nstreams,1000", other.id);
    // Two imports, one source: get_or_create_source reuses the existing row.
    EXPECT_EQ(db::count<models::AnalyticsSource>(s()), 1);

    std::vector<std::pair<std::string, double>> totals;
    // Totals come sorted by metric name. Streams are 100 + 30 = 130, and the 'plays' row was
    // skipped by the parser.
    for (const auto& t : analytics::release_summary(s(), project.id)) totals.emplace_back(t.metric_type, t.total);
    EXPECT_EQ(
        totals,
        (std::vector<std::pair<std::string, double>>{
            {"advertising_spend", 25}, {"beat_sales", 5}, {"revenue", 10}, {"streams", 130}, {"video_views", 50}}));
    // Rows with no channel group as "Unspecified": 30 + 25 + 10 + 5 = 70. Groups are ordered by
    // total, largest first. The ranking sums by content reference (Reel 100 + 50 = 150) and leaves
    // out rows with none.
    EXPECT_EQ(analytics::channel_summary(s(), project.id),
              (std::vector<std::pair<std::string, double>>{{"Spotify", 100}, {"Unspecified", 70}, {"TikTok", 50}}));
    EXPECT_EQ(analytics::content_performance_ranking(s(), project.id),
              (std::vector<std::pair<std::string, double>>{{"Reel", 150}, {"Teaser", 30}}));
    // Cost is the advertising_spend of 25. Revenue is revenue 10 plus beat_sales 5, giving 15.
    EXPECT_EQ(analytics::cost_summary(s(), project.id), 25);
    EXPECT_EQ(analytics::revenue_summary(s(), project.id), 15);
    // With no project, the other project's 1000 streams join the 70 unspecified, making 1070 and
    // putting it first.
    EXPECT_EQ(analytics::channel_summary(s()).front(), (std::pair<std::string, double>{"Unspecified", 1070}));

    // The page's single pass gives the same figures.
    for (const std::optional<Uuid>& scope : {std::optional<Uuid>(project.id), std::optional<Uuid>()}) {
        const auto sums = analytics::page_sums(s(), scope);
        EXPECT_EQ(sums.channels, analytics::channel_summary(s(), scope));
        EXPECT_EQ(sums.ranking, analytics::content_performance_ranking(s(), scope));
        EXPECT_EQ(sums.cost, analytics::cost_summary(s(), scope));
        EXPECT_EQ(sums.revenue, analytics::revenue_summary(s(), scope));
        const auto per_metric = analytics::totals_by_metric(s(), {scope, std::nullopt});
        ASSERT_EQ(sums.per_metric.size(), per_metric.size());
        for (size_t i = 0; i < per_metric.size(); ++i) {
            EXPECT_EQ(sums.per_metric[i].metric_type, per_metric[i].metric_type);
            EXPECT_EQ(sums.per_metric[i].total, per_metric[i].total);
        }
    }

    // A project with no imports gives empty lists and a zero cost.
    auto empty = services::catalog::create_project(s(), "Empty");
    EXPECT_TRUE(analytics::release_summary(s(), empty.id).empty());
    EXPECT_TRUE(analytics::channel_summary(s(), empty.id).empty());
    EXPECT_EQ(analytics::cost_summary(s(), empty.id), 0);

    auto events = db::select<models::AuditEvent>(s(), "WHERE event_type = 'analytics.import_recorded' ORDER BY rowid");
    // The first import had 7 data rows; 6 were kept and 'plays' gave the 1 warning.
    EXPECT_EQ(events[0].summary, "Imported 6 analytics row(s) from 'Manual CSV import' (1 warning(s)).");
    EXPECT_EQ(events[0].entity_type, "AnalyticsImport");

    auto manual = analytics::get_or_create_source(s(), "Manual entry", models::AnalyticsSourceType::OTHER);
    // The audit summary prints the value with one decimal place, as "100.0".
    analytics::add_manual_metric(s(), manual, models::AnalyticsMetricType::STREAMS, 100, day, day.plus_days(-3));
    EXPECT_EQ(db::select<models::AuditEvent>(s(), "WHERE event_type = 'analytics.manual_metric_added'")[0].summary,
              "Manually recorded streams = 100.0.");

    // With no project and no filename, the warning is labelled "(manual entry)" after the import
    // id, and ",2" on row 3 lacks a metric_type.
    auto warned = import("metric_type,value\nstreams,1\n,2", std::nullopt, std::nullopt);
    EXPECT_EQ(analytics::missing_data_warnings({warned}),
              (std::vector<std::string>{"Import " + warned.id.str() +
                                        " (manual entry): Row 3: missing metric_type; skipped."}));
}

}  // namespace
}  // namespace corvalane
