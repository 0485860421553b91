#pragma once
// Analytics numbers entered by hand: the CSV template and its parser, imports and single values
// (each an import that owns its metric rows), and the plain sums the analytics page shows.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/analytics.hpp"

namespace corvalane::services::analytics {

inline constexpr std::array<std::string_view, 4> CSV_TEMPLATE_HEADER = {"metric_type", "value", "channel",
                                                                        "content_reference"};
inline constexpr size_t MAX_IMPORT_ROWS = 10000;

// An import that must be rejected whole.
class CSVImportError : public ValueError {
public:
    using ValueError::ValueError;
};

struct ImportedRow {
    std::string metric_type;
    double value = 0;
    std::optional<std::string> channel;
    std::optional<std::string> content_reference;
};

struct ParseResult {
    std::vector<ImportedRow> rows;
    std::vector<std::string> warnings;
};

std::string csv_template_text();

// Raises CSVImportError past the row limit and csv::CsvFormatError for malformed text.
ParseResult parse_analytics_csv(std::string_view content);

// A number as the import reads it: optional sign, digits with single underscores between them,
// fraction, exponent, or inf/infinity/nan in any case; none for anything else.
std::optional<double> parse_number(std::string_view text);
// Whether a metric's value column (NUMERIC(18, 4)) holds the value: finite and, at four decimal
// places, of at most eighteen digits.
bool metric_value_fits(double value);
inline constexpr const char* METRIC_VALUE_TOO_LARGE_MESSAGE = "The value is too large: at most 99999999999999.9999.";

models::AnalyticsSource get_or_create_source(db::Session& session, const std::string& name,
                                             models::AnalyticsSourceType source_type);

models::AnalyticsImport record_import(db::Session& session, const models::AnalyticsSource& source,
                                      const ParseResult& parsed, const Date& period_start, const Date& period_end,
                                      const std::string& currency = "USD",
                                      models::RawOrCalculated raw_or_calculated = models::RawOrCalculated::RAW,
                                      const std::optional<Uuid>& project_id = std::nullopt,
                                      const std::optional<Uuid>& campaign_id = std::nullopt,
                                      const std::optional<std::string>& original_filename = std::nullopt,
                                      const std::optional<Uuid>& user_id = std::nullopt);

models::AnalyticsMetric add_manual_metric(db::Session& session, const models::AnalyticsSource& source,
                                          models::AnalyticsMetricType metric_type, double value,
                                          const Date& period_start, const Date& period_end,
                                          const std::optional<Uuid>& project_id = std::nullopt,
                                          const std::optional<Uuid>& campaign_id = std::nullopt,
                                          const std::optional<std::string>& channel = std::nullopt,
                                          const std::optional<std::string>& content_reference = std::nullopt,
                                          const std::optional<Uuid>& user_id = std::nullopt);

// ---- summaries ----

struct MetricTotal {
    std::string metric_type;
    double total = 0;
};

// Which metrics count: those of imports of the project, of the campaign, or (neither) all.
struct Scope {
    std::optional<Uuid> project_id;
    std::optional<Uuid> campaign_id;
};

std::vector<MetricTotal> release_summary(db::Session& session, const Uuid& project_id);
std::vector<MetricTotal> campaign_summary(db::Session& session, const Uuid& campaign_id);
std::vector<std::pair<std::string, double>> channel_summary(db::Session& session,
                                                            const std::optional<Uuid>& project_id = std::nullopt);
std::vector<std::pair<std::string, double>> content_performance_ranking(
    db::Session& session, const std::optional<Uuid>& project_id = std::nullopt);
double cost_summary(db::Session& session, const std::optional<Uuid>& project_id = std::nullopt);
double revenue_summary(db::Session& session, const std::optional<Uuid>& project_id = std::nullopt);
std::vector<std::string> missing_data_warnings(const std::vector<models::AnalyticsImport>& imports);

// Totals per metric over all metrics (no project), by type value.
std::vector<MetricTotal> totals_by_metric(db::Session& session, const Scope& scope);

// Everything the analytics page shows, from one pass over the metrics: the same figures as the
// functions above, for the project or (none) for all metrics.
struct PageSums {
    std::vector<MetricTotal> per_metric;
    std::vector<std::pair<std::string, double>> channels;
    std::vector<std::pair<std::string, double>> ranking;
    double cost = 0;
    double revenue = 0;
};
PageSums page_sums(db::Session& session, const std::optional<Uuid>& project_id);

// The project's totals per reporting period start (for a chart over time), oldest first.
std::vector<std::pair<Date, double>> totals_by_period(db::Session& session, const std::optional<Uuid>& project_id);

}  // namespace corvalane::services::analytics
