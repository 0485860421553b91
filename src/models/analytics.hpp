/*
 * Row structs for analytics sources, imports and metric values, each deriving from db::RowBase.
 * They come with the table_of declarations that let the database layer map them through the
 * definitions in analytics.cpp.
 */
#pragma once
// Analytics sources, imports and metric values.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "analytics_sources".
struct AnalyticsSource : db::RowBase {
    std::string name;
    AnalyticsSourceType source_type{};
    std::optional<std::string> notes;
};

// Table "analytics_imports".
struct AnalyticsImport : db::RowBase {
    Uuid source_id;
    std::optional<Uuid> project_id;
    std::optional<Uuid> campaign_id;
    Date reporting_period_start;
    Date reporting_period_end;
    // A freshly built import counts in USD, is marked as raw figures and has zero rows until these
    // members are set.
    std::string currency = "USD";
    RawOrCalculated raw_or_calculated = RawOrCalculated::RAW;
    Timestamp imported_at;
    std::optional<Uuid> imported_by;
    std::optional<std::string> original_filename;
    int64_t row_count = 0;
    db::StringList warnings;  // list of warning texts
};

// Table "analytics_metrics".
struct AnalyticsMetric : db::RowBase {
    Uuid import_id;
    AnalyticsMetricType metric_type{};
    Decimal value;  // decimal(18,4)
    std::optional<std::string> channel;
    std::optional<std::string> content_reference;
};

}  // namespace corvalane::models

namespace corvalane::db {
// These explicit specializations are declared before any use, so other translation units call the
// definitions in analytics.cpp instead of instantiating the primary table_of template.
template <>
const Table<models::AnalyticsSource>& table_of<models::AnalyticsSource>();
template <>
const Table<models::AnalyticsImport>& table_of<models::AnalyticsImport>();
template <>
const Table<models::AnalyticsMetric>& table_of<models::AnalyticsMetric>();
}  // namespace corvalane::db
