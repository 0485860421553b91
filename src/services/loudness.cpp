/*
 * Produces and stores a loudness measurement for one asset version in two steps that are called
 * separately. measure first confirms the file can be opened through open_user_file and otherwise
 * returns a result holding only a warning; when the open succeeds, it hands the path and the
 * configured FFmpeg tools to analyze_loudness. record_loudness then takes that result and refuses
 * it when there is no usable integrated figure. Otherwise it updates or creates the version's
 * AudioAnalysis row and logs an audit event carrying the stored figures.
 */
#include "services/loudness.hpp"

#include <cmath>
#include <cstdio>

#include "audio/user_file.hpp"
#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "db/orm.hpp"
#include "services/audit.hpp"

namespace corvalane::services::loudness {

namespace {

// A finite figure that fits the analysis row's decimal(6,2) columns.
std::optional<Decimal> stored(const std::optional<double>& value) {
    // A magnitude below 9999.995 rounds to at most 9999.99 at two places, which fits decimal(6,2);
    // 9999.995 itself could round to 10000.00, hence the bound. Missing, NaN and infinite values
    // become null.
    if (!value || !std::isfinite(*value) || std::fabs(*value) >= 9999.995) return std::nullopt;
    return Decimal::from_double(*value, 2);
}

// Two decimals for the audit text, e.g. -14.237 gives "-14.24".
std::string figure(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

}  // namespace

audio::LoudnessAnalysis measure(const config::Settings& settings, const models::AssetVersion& version) {
    try {
        // Opened once only to be sure of what lies at the path; FFmpeg then reads it by name.
        audio::open_user_file(version.full_path);
    } catch (const OSError& e) {
        // Only the warning is set; record_loudness later quotes it as the reason when no
        // integrated figure comes through.
        audio::LoudnessAnalysis failed;
        failed.warnings = std::vector<std::string>{std::string("The file could not be read: ") + e.what()};
        return failed;
    }
    return audio::analyze_loudness(version.full_path, {settings.ffmpeg_path, settings.ffprobe_path});
}

models::AudioAnalysis record_loudness(db::Session& session, const models::AssetVersion& version,
                                      const audio::LoudnessAnalysis& result, const std::optional<Uuid>& user_id) {
    // The integrated figure is the gate: when it is missing or out of range, nothing is written
    // and no event is logged.
    const auto integrated = stored(result.integrated_loudness_lufs);
    if (!integrated) {
        std::string reason = result.warnings && !result.warnings->empty() ? result.warnings->front()
                                                                          : "FFmpeg found no audio to measure.";
        // Ends the reason with a period so the two sentences read cleanly; an empty first warning
        // stays empty and gets none.
        if (!reason.empty() && reason.back() != '.') reason += '.';
        throw ValueError("Loudness could not be measured. " + reason);
    }
    // One analysis row per version: the one found is updated, otherwise a new one is inserted.
    auto analysis = db::select_one<models::AudioAnalysis>(session, "WHERE asset_version_id = ?", version.id);
    const bool existed = analysis.has_value();
    if (!existed) {
        analysis.emplace();
        analysis->asset_version_id = version.id;
    }
    analysis->integrated_loudness_lufs = integrated;
    // Figures that are missing or out of range are stored as null, replacing whatever the row held
    // before.
    analysis->loudness_range_lu = stored(result.loudness_range_lu);
    analysis->true_peak_dbfs = stored(result.true_peak_dbfs);
    analysis->peak_level_dbfs = stored(result.peak_level_dbfs);
    // Cut to 200 characters; when the result has no codec text, an existing row keeps its earlier
    // value.
    if (result.codec_info) analysis->codec_info = result.codec_info->substr(0, 200);
    analysis->ffmpeg_used = true;
    analysis->analyzed_at = utcnow();
    if (existed)
        db::update(session, *analysis);
    else
        db::insert(session, *analysis);

    std::string summary = "Loudness of '" + version.original_filename + "' measured: " +
                          figure(integrated->to_double()) + " LUFS integrated";
    // True peak is mentioned only when it was stored.
    if (analysis->true_peak_dbfs) summary += ", " + figure(analysis->true_peak_dbfs->to_double()) + " dBFS true peak";
    // Missing figures are written as JSON null rather than left out, so every event carries the
    // same three keys.
    db::Json metadata = {{"integrated_loudness_lufs", integrated->to_double()}};
    metadata["loudness_range_lu"] =
        analysis->loudness_range_lu ? db::Json(analysis->loudness_range_lu->to_double()) : db::Json(nullptr);
    metadata["true_peak_dbfs"] =
        analysis->true_peak_dbfs ? db::Json(analysis->true_peak_dbfs->to_double()) : db::Json(nullptr);
    audit::log_event(session, "asset.loudness_measured", summary + ".",
                     audit::about(user_id, "AssetVersion", version.id, std::move(metadata)));
    return *analysis;
}

}  // namespace corvalane::services::loudness
