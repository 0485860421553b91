/*
 * Describes the three analytics row types to the database layer. Each table_of specialization
 * builds one Table that names the SQL table, the row type and the column list, with every column
 * bound to a member pointer. An import points at its source and may also point at a project, a
 * campaign and the importing user. A metric points at an import, so it reaches its source only
 * through that import.
 */
#include "models/analytics.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<AnalyticsSource>& table_of<AnalyticsSource>() {
    // The function-local static is built on the first call, and the same object is returned on
    // every later call; the order of the initializer list is the order of the columns.
    static const Table<AnalyticsSource> t("analytics_sources", "AnalyticsSource",
                                          {
                                              column<AnalyticsSource>("name", &AnalyticsSource::name, varchar(200)),
                                              column<AnalyticsSource>("source_type", &AnalyticsSource::source_type),
                                              column<AnalyticsSource>("notes", &AnalyticsSource::notes, TEXT),
                                          });
    return t;
}

template <>
const Table<AnalyticsImport>& table_of<AnalyticsImport>() {
    // references() names its target by table name string, so that string must match the name given
    // to that table's own Table, as "analytics_sources" matches the table above.
    static const Table<AnalyticsImport> t(
        "analytics_imports", "AnalyticsImport",
        {
            column<AnalyticsImport>("source_id", &AnalyticsImport::source_id).references("analytics_sources"),
            column<AnalyticsImport>("project_id", &AnalyticsImport::project_id).references("projects"),
            column<AnalyticsImport>("campaign_id", &AnalyticsImport::campaign_id).references("marketing_campaigns"),
            column<AnalyticsImport>("reporting_period_start", &AnalyticsImport::reporting_period_start),
            column<AnalyticsImport>("reporting_period_end", &AnalyticsImport::reporting_period_end),
            column<AnalyticsImport>("currency", &AnalyticsImport::currency, varchar(8)),
            column<AnalyticsImport>("raw_or_calculated", &AnalyticsImport::raw_or_calculated),
            column<AnalyticsImport>("imported_at", &AnalyticsImport::imported_at),
            column<AnalyticsImport>("imported_by", &AnalyticsImport::imported_by).references("users"),
            column<AnalyticsImport>("original_filename", &AnalyticsImport::original_filename, varchar(500)),
            column<AnalyticsImport>("row_count", &AnalyticsImport::row_count),
            column<AnalyticsImport>("warnings", &AnalyticsImport::warnings),
        });
    return t;
}

template <>
const Table<AnalyticsMetric>& table_of<AnalyticsMetric>() {
    // The value uses precision 18 and scale 4, the decimal(18,4) noted on the member, so 1234.5678
    // fits while a value with a fifth fractional digit needs more scale than the column has.
    static const Table<AnalyticsMetric> t(
        "analytics_metrics", "AnalyticsMetric",
        {
            column<AnalyticsMetric>("import_id", &AnalyticsMetric::import_id).references("analytics_imports"),
            column<AnalyticsMetric>("metric_type", &AnalyticsMetric::metric_type),
            decimal_column<AnalyticsMetric>("value", &AnalyticsMetric::value, 18, 4),
            column<AnalyticsMetric>("channel", &AnalyticsMetric::channel, varchar(100)),
            column<AnalyticsMetric>("content_reference", &AnalyticsMetric::content_reference, varchar(300)),
        });
    return t;
}

}  // namespace corvalane::db
