// The analytics page: the sums of what was imported or entered, for one project or everything,
// drawn as bar charts; the CSV template; the CSV upload (the one request whose body may reach
// 5 MiB) and a single value typed in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/analytics.hpp"
#include "models/catalog.hpp"
#include "services/catalog.hpp"
#include "services/analytics.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
namespace analytics = services::analytics;
namespace catalog = services::catalog;
namespace views = catalog_views;

// 5 MiB, that is 5 × 1024 × 1024 bytes.
constexpr size_t MAX_CSV_BYTES = 5242880;
// The whole request may be 64 KiB larger than the file alone, which leaves room for the form's
// other fields.
constexpr uint64_t MAX_IMPORT_REQUEST_BYTES = MAX_CSV_BYTES + 65536;
constexpr const char* TOO_LARGE = "CSV imports are limited to 5 MiB.";

// "12,345.5": thousands grouped, at most two decimals, no trailing zeros.
std::string number_text(double value) {
    // Formats the absolute value and adds the sign last. For -1234.50 the text is "1234.50", split
    // into "1234" and ".50"; the fraction trims to ".5", grouping gives "1,234", and the result is
    // "-1,234.5". A value that rounds to zero, such as -0.001, prints as "0" with no minus.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(value));
    std::string digits(buf);
    std::string fraction = digits.substr(digits.find('.'));
    digits = digits.substr(0, digits.find('.'));
    while (!fraction.empty() && (fraction.back() == '0' || fraction.back() == '.')) fraction.pop_back();
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before every position where a multiple of three digits remain: for
        // "1234567" it goes before the 2nd and 5th digits, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return (value < 0 && (grouped != "0" || !fraction.empty()) ? "-" : "") + grouped + fraction;
}

// Rows of a bar chart: label, the figure, and the bar's length in per cent of the longest.
json bars(const std::vector<std::pair<std::string, double>>& rows) {
    // Widths are scaled to the largest absolute total, so a negative figure gets as long a bar as
    // a positive one of the same size: totals 200 and -50 give widths "100.0" and "25.0".
    double longest = 0;
    for (const auto& [label, total] : rows) longest = std::max(longest, std::fabs(total));
    json out = json::array();
    for (const auto& [label, total] : rows) {
        const double pct = longest > 0 ? std::fabs(total) / longest * 100.0 : 0.0;
        char width[16];
        // A non-zero total gets a width of at least "0.5" so it still shows a sliver; a zero total
        // gets "0.0".
        std::snprintf(width, sizeof width, "%.1f", std::max(pct, total != 0 ? 0.5 : 0.0));
        out.push_back({{"label", label}, {"total", total}, {"total_text", number_text(total)}, {"width", width}});
    }
    return out;
}

// A column chart of the totals per reporting period: one bar each, heights in a 0..100 box.
json period_chart(const std::vector<std::pair<Date, double>>& periods) {
    double highest = 0;
    for (const auto& [d, total] : periods) highest = std::max(highest, std::fabs(total));
    json columns = json::array();
    const double step = periods.empty() ? 0 : 100.0 / static_cast<double>(periods.size());
    for (size_t i = 0; i < periods.size(); ++i) {
        const double h = highest > 0 ? std::fabs(periods[i].second) / highest * 90.0 : 0.0;
        char x[16], w[16], y[16], hh[16];
        // Each bar takes 70% of its slot, starting 15% in, so the gaps on both sides are equal.
        // The height h tops out at 90, and y = 100 - h puts the foot of the bar on the bottom
        // edge. With four periods the step is 25, so the second bar starts at 28.75 with a width
        // of 17.50.
        std::snprintf(x, sizeof x, "%.2f", step * static_cast<double>(i) + step * 0.15);
        std::snprintf(w, sizeof w, "%.2f", step * 0.7);
        std::snprintf(y, sizeof y, "%.2f", 100.0 - h);
        std::snprintf(hh, sizeof hh, "%.2f", h);
        columns.push_back({{"x", x},
                           {"width", w},
                           {"y", y},
                           {"height", hh},
                           {"period", periods[i].first.to_string()},
                           {"total_text", number_text(periods[i].second)}});
    }
    return columns;
}

// Everything the page shows for the chosen project (or for everything) that follows from the data.
json analytics_view(db::Session& s, const std::optional<Uuid>& project_id, const std::string& selected,
                    const Date& today) {
    json data = json::object();
    data["project_options"] = views::project_field(s, selected, false);
    data["project_datalist"] = views::project_datalist(s);
    data["selected_project_id"] = selected;

    // page_sums takes the optional project, so without one the sums cover everything. The
    // per-project summary, the period chart and the warnings are added only when a project is
    // chosen.
    const auto sums = analytics::page_sums(s, project_id);
    json summary = json::array();
    std::vector<std::pair<std::string, double>> per_metric;
    for (const auto& t : sums.per_metric) {
        if (project_id) summary.push_back({{"metric_type", t.metric_type}, {"total", t.total}});
        // Bars use the readable metric label, while the summary keeps the raw metric type.
        per_metric.emplace_back(views::choice_label(t.metric_type), t.total);
    }
    data["summary"] = std::move(summary);
    data["channels"] = bars(sums.channels);
    data["ranking"] = bars(sums.ranking);
    data["has_ranking"] = !sums.ranking.empty();
    data["metric_bars"] = bars(per_metric);
    data["has_numbers"] = !per_metric.empty();
    data["cost_total"] = number_text(sums.cost);
    data["revenue_total"] = number_text(sums.revenue);
    if (project_id) {
        data["periods"] = period_chart(analytics::totals_by_period(s, project_id));
        data["has_periods"] = !data["periods"].empty();
        const auto imports =
            db::select<models::AnalyticsImport>(s, "WHERE project_id = ? ORDER BY imported_at", *project_id);
        data["warnings"] = analytics::missing_data_warnings(imports);
        data["has_warnings"] = !data["warnings"].empty();
    }
    data["metric_types"] = views::choices<models::AnalyticsMetricType>();
    data["today"] = today.to_string();
    return data;
}

void analytics_page(Request& req) {
    std::optional<Uuid> project_id;
    // An empty result means all projects; anything else must parse as a UUID or the request fails
    // with 400.
    const std::string selected = views::posted_project(req.session(), req.query("project_id").value_or(""));
    if (!selected.empty()) {
        project_id = Uuid::parse(selected);
        if (!project_id) throw HttpError(400, "The project filter is not valid.");
    }
    // Written once per day, project and change of the data; each view reads it in place.
    const Date today = local_today();
    // The cache key joins the day and the project id, with "-" standing for all projects. today is
    // computed once so the key and the view's date agree.
    const auto shared = req.session().remembered<json>(
        "analytics.view " + today.to_string() + " " + (project_id ? project_id->str() : "-"),
        [&](db::Session& s) { return analytics_view(s, project_id, project_id ? project_id->str() : "", today); });
    render(req, "analytics/index.html", req.view("Analytics"), {shared});
}

void csv_template(Request& req) {
    // "attachment" makes the browser save the CSV under the given file name instead of showing it.
    req.set_header("Content-Disposition", "attachment; filename=\"corvalane-analytics-template.csv\"");
    send_text(req, analytics::csv_template_text(), "text/csv; charset=utf-8");
}

// The file's bytes as UTF-8 text: a leading byte-order mark dropped, undecodable bytes replaced by
// U+FFFD.
std::string decode_utf8(std::string_view bytes) {
    // Only a leading UTF-8 byte-order mark is dropped; one later in the file passes through as
    // ordinary text.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte sets the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three and
        // 11110xxx four. A stray continuation byte, or a byte of 0xF8 or above, gives 0, which
        // counts as invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= bytes.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // For example, C0 and C1 leads are overlong two-byte forms, ED A0..BF would encode a
            // surrogate, and F4 90 or any lead above F4 goes past U+10FFFF.
            if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
                (len == 3 && c == 0xED && c1 > 0x9F) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
                (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 > 0x8F))))
                ok = false;
        }
        // Only the one bad byte is replaced, and decoding resumes right after it: E2 28 A1 becomes
        // U+FFFD, "(", U+FFFD.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

void import_csv(Request& req) {
    Form f(req);
    // The checks run in this order. More than one file is an error. A missing file or date sends
    // the user back to /analytics without a message. A file over 5 MiB gets 413 before any
    // parsing.
    if (req.form_file_count() > 1) throw HttpError(400, "Only one file can be imported at a time.");
    const FormFile* file = req.form_file("csv_file");
    std::string source_name = text::trim(f.text("source_name"));
    if (source_name.empty()) source_name = "Manual CSV import";
    const std::string start_text = f.text("period_start"), end_text = f.text("period_end");
    const std::string project_text = views::posted_project(req.session(), f.text("project_id"));
    const std::string back = project_text.empty() ? "/analytics" : "/analytics?project_id=" + project_text;
    if (!file || start_text.empty() || end_text.empty()) return redirect(req, "/analytics");
    if (file->content.size() > MAX_CSV_BYTES) throw HttpError(413, TOO_LARGE);

    analytics::ParseResult parsed;
    try {
        // Both parse error types become a 400 that carries their message. The CSV is parsed before
        // the dates and the project are checked, so a bad file is reported first.
        parsed = analytics::parse_analytics_csv(decode_utf8(file->content));
    } catch (const csv::CsvFormatError& e) {
        throw HttpError(400, std::string("Could not import CSV: ") + e.what());
    } catch (const ValueError& e) {
        throw HttpError(400, std::string("Could not import CSV: ") + e.what());
    }
    const auto start = Date::parse(text::trim(start_text));
    const auto end = Date::parse(text::trim(end_text));
    // The message quotes the start text when the start is invalid, and otherwise the end text.
    if (!start || !end)
        throw HttpError(400, "Could not import CSV: '" + (!start ? start_text : end_text) +
                                 "' is not a date in the form YYYY-MM-DD.");
    std::optional<Uuid> project_id;
    if (!project_text.empty()) {
        project_id = Uuid::parse(project_text);
        if (!project_id) throw HttpError(400, "Could not import CSV: '" + project_text + "' is not a project id.");
    }
    if (*end < *start) throw HttpError(400, "Period end must be on or after period start.");
    if (parsed.rows.empty()) throw HttpError(400, "CSV has no valid data rows. Check the CSV template.");
    if (project_id && !db::get<models::Project>(req.session(), *project_id))
        throw HttpError(400, "Selected project does not exist.");
    auto source = analytics::get_or_create_source(req.session(), source_name, models::AnalyticsSourceType::OTHER);
    // Every file import is stored as raw figures in USD; the file name is kept only when the
    // upload carried one.
    analytics::record_import(
        req.session(), source, parsed, *start, *end, "USD", models::RawOrCalculated::RAW, project_id, std::nullopt,
        file->filename.empty() ? std::nullopt : std::optional<std::string>(file->filename), req.user().id);
    req.flash("Imported " + std::to_string(parsed.rows.size()) + " row(s) with " +
              std::to_string(parsed.warnings.size()) + " warning(s).");
    redirect(req, back);
}

void manual_entry(Request& req) {
    Form f(req);
    const std::string type_text = f.text("metric_type"), value_text = text::trim(f.text("value"));
    const std::string start_text = f.text("period_start"), end_text = f.text("period_end");
    // Any missing required field sends the user back without a message, as in import_csv.
    if (type_text.empty() || value_text.empty() || start_text.empty() || end_text.empty())
        return redirect(req, "/analytics");
    const auto type = db::from_value<models::AnalyticsMetricType>(type_text);
    if (!type) throw HttpError(400, "'" + type_text + "' is not a metric type.");
    const auto value = analytics::parse_number(value_text);
    // The parsed number must also be finite, so infinities and NaN are refused with the same
    // message as unreadable text.
    if (!value || !std::isfinite(*value))
        throw HttpError(400, "The value must be a finite number, such as 1250 or 19.99.");
    if (!analytics::metric_value_fits(*value)) throw HttpError(400, analytics::METRIC_VALUE_TOO_LARGE_MESSAGE);
    const auto start = Date::parse(text::trim(start_text)), end = Date::parse(text::trim(end_text));
    if (!start || !end) throw HttpError(400, "The period dates must be real dates, such as 2027-03-14.");
    std::optional<Uuid> project_id;
    if (const std::string p = views::posted_project(req.session(), f.text("project_id")); !p.empty()) {
        project_id = Uuid::parse(p);
        // A malformed id and an unknown project both get the same message.
        if (!project_id || !db::get<models::Project>(req.session(), *project_id))
            throw HttpError(400, "Selected project does not exist.");
    }
    const std::string channel = text::trim(f.text("channel"));
    auto source = analytics::get_or_create_source(req.session(), "Manual entry", models::AnalyticsSourceType::OTHER);
    analytics::add_manual_metric(req.session(), source, *type, *value, *start, *end, project_id, std::nullopt,
                                 channel.empty() ? std::nullopt : std::optional<std::string>(channel), std::nullopt,
                                 req.user().id);
    req.flash("Value recorded.");
    redirect(req, "/analytics");
}

FormLimits upload_limits() {
    FormLimits limits;
    // One byte over MAX_CSV_BYTES; import_csv itself rejects any file larger than MAX_CSV_BYTES
    // with the same TOO_LARGE text.
    limits.max_file_bytes = MAX_CSV_BYTES + 1;
    limits.max_field_bytes = 16384;
    limits.max_text_bytes = 8 * 16384;
    limits.max_fields = 9;
    limits.max_body_bytes_override = MAX_IMPORT_REQUEST_BYTES;
    limits.too_large_message = TOO_LARGE;
    return limits;
}

}  // namespace

void register_analytics_routes(Router& router) {
    // All four routes need a signed-in user and mark the "analytics" navigation entry; only the
    // import gets the raised upload limits.
    router.group({.access = Access::SIGNED_IN, .nav = "analytics"})
        .get("/analytics", analytics_page)
        .get("/analytics/csv-template", csv_template)
        .form("/analytics/import", import_csv, redirect_to("/analytics"), upload_limits())
        .form("/analytics/manual-entry", manual_entry, redirect_to("/analytics"));
}

}  // namespace corvalane::web::routes
