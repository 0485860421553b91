/*
 * Imports marketing metrics and computes totals over them. parse_analytics_csv turns CSV text into
 * validated rows and warnings. record_import then stores one import with its metrics and an audit
 * event, while add_manual_metric stores a single value the same way. The summary functions run SQL
 * over metrics joined with their imports, limited by a project or campaign through SCOPE_SQL.
 * page_sums gets the per-metric, channel, ranking, cost and revenue figures from one grouped query
 * instead of the separate summary queries. Values are stored as four-place decimals but summed as
 * REAL.
 */
#include "services/analytics.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include "core/csv.hpp"
#include "core/json_out.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::analytics {

using models::AnalyticsImport;
using models::AnalyticsMetric;
using models::AnalyticsMetricType;
using models::AnalyticsSource;

namespace {

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<std::string> optional_trimmed(const std::string& text) {
    std::string t = text::trim(text);
    return t.empty() ? std::nullopt : std::optional<std::string>(std::move(t));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, from `i`; the digits without the underscores.
bool digit_run(std::string_view s, size_t& i, std::string& out) {
    const size_t start = i;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i > start && is_digit(s[i - 1]) && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

// The stored scope of a metric query: the imports of the project, of the campaign, or all.
constexpr const char* SCOPE_SQL =
    " FROM analytics_metrics m JOIN analytics_imports i ON i.id = m.import_id"
    " WHERE (?1 IS NULL OR i.project_id = ?1) AND (?2 IS NULL OR i.campaign_id = ?2)";

// `key` and `filter` are pasted into the SQL text, so callers pass only fixed expressions. Groups
// come back by total, descending; equal totals are ordered by the lowest rowid, so the group that
// appeared first comes first.
std::vector<std::pair<std::string, double>> grouped_totals(db::Session& session, const Scope& scope,
                                                           const std::string& key, const std::string& filter) {
    auto st = session.prepare("SELECT " + key + " AS k, SUM(CAST(m.value AS REAL)) AS total, MIN(m.rowid) AS first" +
                              SCOPE_SQL + filter + " GROUP BY k ORDER BY total DESC, first ASC");
    db::bind_all(st.raw(), scope.project_id, scope.campaign_id);
    std::vector<std::pair<std::string, double>> out;
    while (st.step()) out.emplace_back(st.column(0).getString(), st.column(1).getDouble());
    return out;
}

double sum_of(db::Session& session, const std::optional<Uuid>& project_id,
              std::initializer_list<AnalyticsMetricType> types) {
    std::string in;
    // Builds a quoted list of enum names, such as "'REVENUE', 'BEAT_SALES'", matching how
    // metric_type is stored.
    for (auto t : types) in += std::string(in.empty() ? "" : ", ") + "'" + std::string(db::to_name(t)) + "'";
    // COALESCE makes a scope with no matching metrics sum to 0 rather than NULL.
    auto st = session.prepare(std::string("SELECT COALESCE(SUM(CAST(m.value AS REAL)), 0)") + SCOPE_SQL +
                              " AND m.metric_type IN (" + in + ")");
    // Only the project is bound; the campaign stays unset, so these sums never filter by campaign.
    db::bind_all(st.raw(), project_id, std::optional<Uuid>());
    st.step();
    return st.column(0).getDouble();
}

}  // namespace

std::string csv_template_text() {
    std::string header;
    for (auto name : CSV_TEMPLATE_HEADER) header += std::string(header.empty() ? "" : ",") + std::string(name);
    // CRLF line endings and two sample rows under the header, each row with four fields.
    return header + "\r\nstreams,0,Spotify,\r\nvideo_views,0,TikTok,Reel 1\r\n";
}

bool metric_value_fits(double value) {
    // The cheap bound and the finiteness test come first; only then is the value converted to a
    // four-place Decimal and checked against 18 digits, 4 of them after the point.
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) return false;  // beyond 64 bits at four places
    return Decimal::from_double(value, 4).fits(18, 4);
}

// Accepts an optional sign, digits with single underscores, an optional fraction and an optional
// exponent, and nothing else; spaces are not allowed, so callers trim first. For example
// "+1_234.5e-2" is cleaned to "+1234.5e-2" and gives 12.345. ".5" and "5." pass, "." and "1e"
// fail.
std::optional<double> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    std::string clean;
    if (text[0] == '+' || text[0] == '-') clean += text[i++];
    const std::string rest = lower(std::string(text.substr(i)));
    // "inf", "infinity" and "nan" are accepted in any case and after a sign; the CSV parser
    // rejects them later as not finite.
    if (rest == "inf" || rest == "infinity") return clean == "-" ? -INFINITY : INFINITY;
    if (rest == "nan") return NAN;
    bool digits = digit_run(text, i, clean);
    if (i < text.size() && text[i] == '.') {
        clean += text[i++];
        digits = digit_run(text, i, clean) || digits;
    }
    if (!digits) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        clean += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
        if (!digit_run(text, i, clean)) return std::nullopt;
    }
    // Any character left over, such as a second dot or a unit, rejects the whole text.
    if (i != text.size()) return std::nullopt;
    return std::strtod(clean.c_str(), nullptr);
}

ParseResult parse_analytics_csv(std::string_view content) {
    ParseResult result;
    const auto records = csv::read(content);
    if (records.empty()) {
        result.warnings.push_back("CSV file is empty or has no header row.");
        return result;
    }
    std::vector<std::string> header;
    // Header names are trimmed and lower-cased, so "  Metric_Type" still counts as the metric_type
    // column.
    for (const auto& name : records[0].fields) header.push_back(lower(text::trim(name)));
    auto column = [&header](std::string_view name) -> std::optional<size_t> {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return std::nullopt;
    };
    std::vector<std::string> missing;
    for (const char* required : {"metric_type", "value"})
        if (!column(required)) missing.emplace_back(required);
    if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        result.warnings.push_back("Missing required column(s): " + list + ".");
        return result;
    }
    const size_t type_col = *column("metric_type"), value_col = *column("value");
    const auto channel_col = column("channel"), reference_col = column("content_reference");

    // Row numbers count the header as row 1 and skip blank records, so the first non-blank data
    // record is "Row 2".
    size_t number = 1;
    for (size_t r = 1; r < records.size(); ++r) {
        const auto& fields = records[r].fields;
        if (fields.empty()) continue;  // a blank line
        ++number;
        // Going over the limit throws instead of warning, which discards every row parsed so far.
        if (number - 1 > MAX_IMPORT_ROWS) throw CSVImportError("CSV imports are limited to 10,000 data rows.");
        // Each value under its header name: later duplicates of a name win, as in a mapping.
        auto value_of = [&](std::optional<size_t> col, std::string_view name) -> std::string {
            if (!col) return "";
            size_t use = *col;
            for (size_t i = 0; i < header.size(); ++i)
                if (header[i] == name) use = i;
            return use < fields.size() ? fields[use] : "";
        };
        const std::string row = "Row " + std::to_string(number) + ": ";
        const std::string type = lower(text::trim(value_of(type_col, "metric_type")));
        const std::string raw = text::trim(value_of(value_col, "value"));
        if (type.empty()) {
            result.warnings.push_back(row + "missing metric_type; skipped.");
            continue;
        }
        // Checks run in order: missing type, unknown type, non-numeric value, non-finite value,
        // value too large. The first failure skips the row with one warning.
        if (!db::from_value<AnalyticsMetricType>(type)) {
            result.warnings.push_back(row + "unknown metric_type '" + type + "'; skipped.");
            continue;
        }
        const auto value = parse_number(raw);
        if (!value) {
            result.warnings.push_back(row + "value '" + raw + "' is not numeric; skipped.");
            continue;
        }
        if (!std::isfinite(*value)) {
            result.warnings.push_back(row + "value must be a finite number; skipped.");
            continue;
        }
        if (!metric_value_fits(*value)) {
            result.warnings.push_back(row + "value '" + raw + "' is too large to store; skipped.");
            continue;
        }
        // Negative values are kept; they only add a warning.
        if (*value < 0) result.warnings.push_back(row + "negative value for '" + type + "'; kept, please verify.");
        // The type is kept as its lower-case value string. Channel and reference are trimmed, and
        // a blank one is stored as absent.
        result.rows.push_back({type, *value, optional_trimmed(value_of(channel_col, "channel")),
                               optional_trimmed(value_of(reference_col, "content_reference"))});
    }
    if (result.rows.empty()) result.warnings.push_back("No valid data rows found in the CSV.");
    return result;
}

AnalyticsSource get_or_create_source(db::Session& session, const std::string& name,
                                     models::AnalyticsSourceType source_type) {
    // An existing source with this name is returned as it is, even if its stored type differs from
    // `source_type`.
    if (auto found = db::select_one<AnalyticsSource>(session, "WHERE name = ?", name)) return *found;
    AnalyticsSource source;
    source.name = name;
    source.source_type = source_type;
    db::insert(session, source);
    return source;
}

AnalyticsImport record_import(db::Session& session, const AnalyticsSource& source, const ParseResult& parsed,
                              const Date& period_start, const Date& period_end, const std::string& currency,
                              models::RawOrCalculated raw_or_calculated, const std::optional<Uuid>& project_id,
                              const std::optional<Uuid>& campaign_id,
                              const std::optional<std::string>& original_filename, const std::optional<Uuid>& user_id) {
    AnalyticsImport imp;
    imp.source_id = source.id;
    imp.project_id = project_id;
    imp.campaign_id = campaign_id;
    imp.reporting_period_start = period_start;
    imp.reporting_period_end = period_end;
    imp.currency = currency;
    imp.raw_or_calculated = raw_or_calculated;
    imp.imported_at = utcnow();
    imp.imported_by = user_id;
    imp.original_filename = original_filename;
    // row_count and the warnings come from the parse result, so skipped rows show up only as
    // warnings on the import.
    imp.row_count = static_cast<int64_t>(parsed.rows.size());
    imp.warnings = parsed.warnings;
    db::insert(session, imp);
    for (const auto& row : parsed.rows) {
        AnalyticsMetric m;
        m.import_id = imp.id;
        // The dereference relies on every row type having passed from_value, which
        // parse_analytics_csv ensures. Rows built another way must keep that rule.
        m.metric_type = *db::from_value<AnalyticsMetricType>(row.metric_type);
        m.value = Decimal::from_double(row.value, 4);
        m.channel = row.channel;
        m.content_reference = row.content_reference;
        db::insert(session, m);
    }
    audit::log_event(session, "analytics.import_recorded",
                     "Imported " + std::to_string(parsed.rows.size()) + " analytics row(s) from '" + source.name +
                         "' (" + std::to_string(parsed.warnings.size()) + " warning(s)).",
                     audit::about(user_id, "AnalyticsImport", imp.id));
    return imp;
}

AnalyticsMetric add_manual_metric(db::Session& session, const AnalyticsSource& source, AnalyticsMetricType metric_type,
                                  double value, const Date& period_start, const Date& period_end,
                                  const std::optional<Uuid>& project_id, const std::optional<Uuid>& campaign_id,
                                  const std::optional<std::string>& channel,
                                  const std::optional<std::string>& content_reference,
                                  const std::optional<Uuid>& user_id) {
    // The size is checked before anything is inserted, so a rejected value leaves no empty import
    // behind.
    if (!metric_value_fits(value)) throw ValueError(METRIC_VALUE_TOO_LARGE_MESSAGE);
    // Each manual value gets its own import with row_count 1 and no file name, which
    // missing_data_warnings labels "manual entry".
    AnalyticsImport imp;
    imp.source_id = source.id;
    imp.project_id = project_id;
    imp.campaign_id = campaign_id;
    imp.reporting_period_start = period_start;
    imp.reporting_period_end = period_end;
    imp.imported_at = utcnow();
    imp.imported_by = user_id;
    imp.row_count = 1;
    db::insert(session, imp);
    AnalyticsMetric m;
    m.import_id = imp.id;
    m.metric_type = metric_type;
    m.value = Decimal::from_double(value, 4);
    m.channel = channel;
    m.content_reference = content_reference;
    db::insert(session, m);
    audit::log_event(session, "analytics.manual_metric_added",
                     "Manually recorded " + db::value_str(metric_type) + " = " + json_out::format_double(value) + ".",
                     audit::about(user_id, "AnalyticsMetric", m.id));
    return m;
}

std::vector<MetricTotal> totals_by_metric(db::Session& session, const Scope& scope) {
    std::vector<MetricTotal> out;
    // The total-descending order from grouped_totals is replaced below by alphabetical order of
    // type.
    for (auto& [name, total] : grouped_totals(session, scope, "m.metric_type", "")) {
        auto type = db::from_name<AnalyticsMetricType>(name);
        // Stored enum names are turned into their value strings; a name that no member matches
        // falls back to its lower-case form.
        out.push_back({type ? db::value_str(*type) : lower(name), total});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.metric_type < b.metric_type; });
    return out;
}

std::vector<MetricTotal> release_summary(db::Session& session, const Uuid& project_id) {
    return totals_by_metric(session, {project_id, std::nullopt});
}

std::vector<MetricTotal> campaign_summary(db::Session& session, const Uuid& campaign_id) {
    return totals_by_metric(session, {std::nullopt, campaign_id});
}

std::vector<std::pair<std::string, double>> channel_summary(db::Session& session,
                                                            const std::optional<Uuid>& project_id) {
    // Missing and empty channels are merged under "Unspecified" in SQL, so they form one ranked
    // group.
    return grouped_totals(session, {project_id, std::nullopt},
                          "CASE WHEN m.channel IS NULL OR m.channel = '' THEN 'Unspecified' ELSE m.channel END", "");
}

std::vector<std::pair<std::string, double>> content_performance_ranking(db::Session& session,
                                                                        const std::optional<Uuid>& project_id) {
    // Metrics without a content reference are left out of the ranking entirely.
    return grouped_totals(session, {project_id, std::nullopt}, "m.content_reference",
                          " AND m.content_reference IS NOT NULL AND m.content_reference != ''");
}

double cost_summary(db::Session& session, const std::optional<Uuid>& project_id) {
    return sum_of(session, project_id, {AnalyticsMetricType::ADVERTISING_SPEND});
}

double revenue_summary(db::Session& session, const std::optional<Uuid>& project_id) {
    // Revenue is the combined sum of three metric types; cost is advertising spend alone.
    return sum_of(
        session, project_id,
        {AnalyticsMetricType::REVENUE, AnalyticsMetricType::BEAT_SALES, AnalyticsMetricType::LICENSING_REVENUE});
}

std::vector<std::string> missing_data_warnings(const std::vector<AnalyticsImport>& imports) {
    std::vector<std::string> out;
    for (const auto& imp : imports)
        for (const auto& w : imp.warnings)
            out.push_back("Import " + imp.id.str() + " (" + imp.original_filename.value_or("manual entry") + "): " + w);
    return out;
}

// One grouped query gives the same results as totals_by_metric, channel_summary,
// content_performance_ranking, cost_summary and revenue_summary for a project. The fine groups are
// summed again per key in C++, and for each key the lowest first rowid among its groups is kept
// for tie-breaking.
PageSums page_sums(db::Session& session, const std::optional<Uuid>& project_id) {
    // One row per metric type, channel and content reference, with the rowid of its first metric
    // so that equal totals keep the order of first occurrence, as the separate sums do.
    auto st = session.prepare(std::string("SELECT m.metric_type, m.channel, m.content_reference,"
                                          " SUM(CAST(m.value AS REAL)), MIN(m.rowid)") +
                              SCOPE_SQL + " GROUP BY m.metric_type, m.channel, m.content_reference");
    db::bind_all(st.raw(), project_id, std::optional<Uuid>());
    struct Total {
        double sum = 0;
        int64_t first = 0;
    };
    std::map<std::string, Total> per_type, per_channel, per_reference;
    auto add = [](std::map<std::string, Total>& m, const std::string& key, double value, int64_t first) {
        // A new key starts at zero with this group's rowid; later groups add their sum and can
        // only lower the rowid.
        auto [it, fresh] = m.try_emplace(key, Total{0, first});
        it->second.sum += value;
        it->second.first = std::min(it->second.first, first);
    };
    PageSums out;
    while (st.step()) {
        const std::string type = st.column(0).getString();
        const std::string channel = st.column(1).isNull() ? "" : st.column(1).getString();
        const std::string reference = st.column(2).isNull() ? "" : st.column(2).getString();
        const double value = st.column(3).getDouble();
        const int64_t first = st.column(4).getInt64();
        add(per_type, type, value, first);
        // An empty or NULL channel is grouped as "Unspecified", like the CASE in channel_summary,
        // and blank references are left out as in content_performance_ranking.
        add(per_channel, channel.empty() ? "Unspecified" : channel, value, first);
        if (!reference.empty()) add(per_reference, reference, value, first);
        const auto member = db::from_name<AnalyticsMetricType>(type);
        // Cost and revenue are taken from the same rows, so no extra queries are needed.
        if (member == AnalyticsMetricType::ADVERTISING_SPEND) out.cost += value;
        if (member == AnalyticsMetricType::REVENUE || member == AnalyticsMetricType::BEAT_SALES ||
            member == AnalyticsMetricType::LICENSING_REVENUE)
            out.revenue += value;
    }
    for (const auto& [name, total] : per_type) {
        auto member = db::from_name<AnalyticsMetricType>(name);
        out.per_metric.push_back({member ? db::value_str(*member) : lower(name), total.sum});
    }
    std::sort(out.per_metric.begin(), out.per_metric.end(),
              [](const auto& a, const auto& b) { return a.metric_type < b.metric_type; });
    // Sorts by sum descending, then by first rowid ascending, the same order as grouped_totals'
    // ORDER BY.
    auto ranked = [](const std::map<std::string, Total>& m) {
        std::vector<std::tuple<double, int64_t, std::string>> rows;
        for (const auto& [key, total] : m) rows.emplace_back(total.sum, total.first, key);
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
        });
        std::vector<std::pair<std::string, double>> out;
        for (auto& [sum, first, key] : rows) out.emplace_back(std::move(key), sum);
        return out;
    };
    out.channels = ranked(per_channel);
    out.ranking = ranked(per_reference);
    return out;
}

std::vector<std::pair<Date, double>> totals_by_period(db::Session& session, const std::optional<Uuid>& project_id) {
    // Periods are grouped on the stored start date and ordered as stored text; campaign scope is
    // never applied.
    auto st = session.prepare(std::string("SELECT i.reporting_period_start, SUM(CAST(m.value AS REAL))") + SCOPE_SQL +
                              " GROUP BY i.reporting_period_start ORDER BY i.reporting_period_start");
    db::bind_all(st.raw(), project_id, std::optional<Uuid>());
    std::vector<std::pair<Date, double>> out;
    while (st.step())
        if (auto d = Date::parse(st.column(0).getString())) out.emplace_back(*d, st.column(1).getDouble());
    return out;
}

}  // namespace corvalane::services::analytics
