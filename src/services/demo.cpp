/*
 * Builds a complete demo catalog through the regular services and can remove it again.
 * load_demo_data creates artists, projects, synthetic audio, rights, releases, marketing,
 * deadlines, a dry-run delivery package, manual analytics and a scanner run. It tracks each
 * created row in a Manifest whose [table, id] list is stored as a setting only at the end.
 * demo_loaded reads that setting to refuse a second load, and clean_demo_data deletes the listed
 * rows newest first, naming any outside row that still refers to one. generate_sine_wav writes the
 * 16-bit PCM WAV files that the demo registers and scans.
 */
#include "services/demo.hpp"

#include <SQLiteCpp/Exception.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <tuple>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/analytics.hpp"
#include "services/assets.hpp"
#include "services/calendar.hpp"
#include "services/catalog.hpp"
#include "services/checklist.hpp"
#include "services/delivery.hpp"
#include "services/marketing.hpp"
#include "services/rights.hpp"
#include "services/scanner.hpp"
#include "services/settings_store.hpp"

namespace corvalane::services::demo {

namespace fs = std::filesystem;
using namespace models;
using db::Json;

namespace {

// One fifth of the largest 16-bit sample value, so every sample stays well inside the int16 range.
constexpr double SINE_AMPLITUDE = 0.2 * 32767.0;
constexpr const char* SEED_NOTE = "Demo data seed.";

// WAV fields are little-endian: the low byte goes first, so put16(out, 1) appends 0x01 0x00.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
// Uses the same byte order for 32 bits: put32(out, 36) appends 0x24 0x00 0x00 0x00.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The rows a load creates, in creation order.
class Manifest {
public:
    // Appends [table name, id text] for any row type the ORM knows. The order matters because
    // clean_demo_data deletes in reverse, so a row must be tracked after the rows it refers to.
    template <class R>
    void track(const R& row) {
        track_ref(db::table_of<R>().name, row.id);
    }
    // For rows known only by id, such as an asset slot or an analytics import.
    void track_ref(const std::string& table, const Uuid& id) { entries_.push_back(Json::array({table, id.str()})); }
    const Json& entries() const { return entries_; }

private:
    Json entries_ = Json::array();
};

struct ProjectSeed {
    const char* title;
    int artist;  // 0: A, 1: B
    const char* genre;
    const char* mood;
    int bpm;
    const char* key;
    ProjectState state;
};

// The position in this table is the project index that DEADLINES and the loops below use.
constexpr ProjectSeed PROJECTS[] = {
    {"Glass Horizon", 0, "Progressive House", "Uplifting", 126, "Am", ProjectState::MASTER},
    {"Paper Lanterns", 0, "Indie Pop", "Warm", 112, "C", ProjectState::MIX},
    {"Static Bloom", 1, "Synthwave", "Nostalgic", 100, "Fm", ProjectState::PRODUCTION},
    {"Low Tide", 1, "Ambient", "Calm", 70, "Dm", ProjectState::ARRANGEMENT},
    {"Neon Freight", 0, "Electro", "Driving", 128, "Gm", ProjectState::RELEASED},
    {"Quiet Static", 1, "Downtempo", "Introspective", 90, "Em", ProjectState::IDEA},
};

struct DeadlineSeed {
    int project;
    DeadlineType type;
    // Offset in days from today for the due date.
    int days;
};

constexpr DeadlineSeed DEADLINES[] = {
    {0, DeadlineType::MASTER_APPROVAL, 3},       {0, DeadlineType::DISTRIBUTOR_SUBMISSION, 10},
    {1, DeadlineType::MIX_DELIVERY, 5},          {2, DeadlineType::ARRANGEMENT_COMPLETE, 14},
    {0, DeadlineType::PLAYLIST_PITCH, 18},
};

struct MetricSeed {
    AnalyticsMetricType type;
    double value;
    const char* channel;
};

constexpr MetricSeed METRICS[] = {
    {AnalyticsMetricType::STREAMS, 4200, "Spotify"},
    {AnalyticsMetricType::LISTENERS, 1800, "Spotify"},
    {AnalyticsMetricType::SAVES, 210, "Spotify"},
    {AnalyticsMetricType::VIDEO_VIEWS, 950, "TikTok"},
};

// "master_approval" gives "Master Approval".
std::string title_case(std::string_view value) {
    std::string out;
    bool start = true;
    for (char c : value) {
        if (c == '_') {
            out.push_back(' ');
            start = true;
            continue;
        }
        // The first letter and each letter after an underscore are upper-cased; all others are
        // lower-cased.
        out.push_back(start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                            : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        start = false;
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads the stored row again so that later updates start from the values earlier service calls
// wrote; a missing row is an error, not an empty result.
Project reload(db::Session& session, const Project& project) {
    auto fresh = db::get<Project>(session, project.id);
    if (!fresh) throw ValueError("Demo project disappeared while loading.");
    return std::move(*fresh);
}

// Registers a demo WAV as the current version of the project's slot of that type and tracks the
// slot, the version and its analysis.
void register_audio(db::Session& session, Manifest& manifest, const Project& project, AssetType type,
                    const fs::path& file, ApprovalStatus approval) {
    assets::RegisterOptions options;
    options.registered_via = AssetRegisteredVia::MANUAL;
    options.approval_status = approval;
    options.mark_current = true;
    const AssetVersion version = assets::register_asset_version(session, project, type, file.string(), options);
    // The slot is tracked before its version and the analysis after it, so cleanup removes the
    // analysis, then the version, then the slot.
    manifest.track_ref(db::table_of<Asset>().name, version.asset_id);
    manifest.track(version);
    // An analysis row is tracked only when registration produced one.
    if (auto analysis = db::select_one<AudioAnalysis>(session, "WHERE asset_version_id = ?", version.id))
        manifest.track(*analysis);
}

// A short description of a row for messages: its record name and its title, name or path.
std::string describe_row(db::Session& session, const db::TableInfo& table, const std::string& id) {
    static constexpr const char* LABEL_COLUMNS[] = {"working_title", "title", "name", "holder_name",
                                                    "original_filename", "description", "path", "username"};
    // Only the first label column the table has is tried. When its value is null or the row is
    // gone, the text ends with the id instead.
    std::string text = table.record_name;
    for (const char* column : LABEL_COLUMNS) {
        if (!table.find_column(column)) continue;
        auto st = session.prepare("SELECT " + std::string(column) + " FROM " + table.name + " WHERE id = ?");
        st->bind(1, id);
        if (st.step() && !st.column(0).isNull()) {
            std::string label = st.column(0).getString();
            // Long labels are cut to 77 characters plus "...", 80 characters in all.
            if (label.size() > 80) label = label.substr(0, 77) + "...";
            return text + " '" + label + "'";
        }
        break;
    }
    return text + " " + id;
}

// The first row outside the demo that refers to the demo row, as a readable text.
std::optional<std::string> find_blocker(db::Session& session, const db::TableInfo& target, const std::string& id,
                                        const std::set<std::pair<std::string, std::string>>& demo_rows) {
    // Scans every column of every table whose reference points at the target table, in table
    // order.
    for (const db::TableInfo* table : all_tables()) {
        for (const auto& column : table->columns) {
            if (column.references != target.name) continue;
            auto st = session.prepare("SELECT id FROM " + table->name + " WHERE " + column.name + " = ?");
            st->bind(1, id);
            while (st.step()) {
                const std::string other = st.column(0).getString();
                auto parsed = Uuid::parse(other);
                // Referring rows that the manifest also lists are skipped, since they are deleted
                // as well.
                if (parsed && demo_rows.count({table->name, parsed->str()})) continue;
                // The first outside row found is returned, described by its own table's label.
                return describe_row(session, *table, other);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

fs::path generate_sine_wav(const fs::path& path, const SineOptions& options) {
    // Only 16-bit samples are supported; the header fields and the sample loop assume two bytes
    // per sample.
    if (options.bit_depth != 16) throw ValueError(SIXTEEN_BIT_ONLY_MESSAGE);
    // The negated comparison also refuses a NaN length.
    if (options.channels < 1 || options.channels > 64 || options.sample_rate < 1 || !(options.seconds >= 0) ||
        options.seconds > 3600)
        throw ValueError("Synthetic fixtures need 1 to 64 channels, a positive sample rate and at most an hour.");
    // The path is checked before parent folders are made, and again just before the file is
    // opened.
    config::validate_local_write_path(path);
    if (path.has_parent_path()) fs::create_directories(path.parent_path());

    // Frames are truncated. 1.5 s at 48000 Hz gives 72000 frames; with 2 channels a frame is 4
    // bytes, which makes 288000 data bytes.
    const auto frames = static_cast<uint64_t>(options.seconds * options.sample_rate);
    const uint32_t block = static_cast<uint32_t>(options.channels) * 2;
    const uint64_t data_bytes = frames * block;
    // The RIFF size field holds 36 plus the data bytes in 32 bits, so the data must stay 36 below
    // that limit.
    if (data_bytes > 0xffffffffull - 36) throw ValueError("The synthetic file would be too large for a WAV file.");
    std::string bytes;
    bytes.reserve(44 + data_bytes);
    // Writes a 44-byte header: the RIFF chunk, a 16-byte fmt chunk with format 1 (PCM), then the
    // data chunk header.
    bytes += "RIFF";
    put32(bytes, static_cast<uint32_t>(36 + data_bytes));
    bytes += "WAVEfmt ";
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, static_cast<uint16_t>(options.channels));
    put32(bytes, static_cast<uint32_t>(options.sample_rate));
    // The byte rate is frames per second times the block size.
    put32(bytes, static_cast<uint32_t>(options.sample_rate) * block);
    put16(bytes, static_cast<uint16_t>(block));
    put16(bytes, 16);
    bytes += "data";
    put32(bytes, static_cast<uint32_t>(data_bytes));
    for (uint64_t i = 0; i < frames; ++i) {
        // The phase is computed from the frame index each time rather than accumulated.
        const double phase = 2.0 * std::numbers::pi * options.frequency_hz * static_cast<double>(i) / options.sample_rate;
        // The sample is truncated toward zero, and the same value is written to every channel.
        const auto sample = static_cast<int16_t>(std::trunc(SINE_AMPLITUDE * std::sin(phase)));
        for (int c = 0; c < options.channels; ++c) put16(bytes, static_cast<uint16_t>(sample));
    }

    config::validate_local_write_path(path);
    // O_EXCL fails when the file already exists, O_NOFOLLOW refuses a link at the final name, and
    // mode 0600 leaves the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        throw OSError("Cannot create " + path.string() + ": " + std::strerror(err) + ".");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a short write continues from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            throw OSError("Cannot write " + path.string() + ": " + std::strerror(err) + ".");
        }
        done += static_cast<size_t>(n);
    }
    // A failing close is reported as a write failure as well.
    if (::close(fd) != 0) throw OSError("Cannot write " + path.string() + ": " + std::strerror(errno) + ".");
    return path;
}

std::string summary_text(const DemoSummary& summary) {
    std::string out = "{";
    // The separator is added only once out holds more than the opening brace, giving {'artists':
    // 2, 'projects': 6}.
    for (const auto& [key, value] : summary) out += (out.size() > 1 ? ", '" : "'") + key + "': " + std::to_string(value);
    return out + "}";
}

bool demo_loaded(db::Session& session) {
    const Json manifest = settings_store::get_setting(session, DEMO_MANIFEST_KEY);
    // Null, an empty array or object, and an empty string all mean that nothing is loaded.
    return !manifest.is_null() && !manifest.empty() && !(manifest.is_string() && manifest.get<std::string>().empty());
}

DemoSummary load_demo_data(db::Session& session) { return load_demo_data(session, *config::get_settings()); }

DemoSummary load_demo_data(db::Session& session, const config::Settings& settings) {
    if (demo_loaded(session)) throw ValueError(ALREADY_LOADED_MESSAGE);
    Manifest manifest;
    const Date today = local_today();

    // A fresh run name keeps the audio and delivery folders of each load apart.
    const std::string run_name = "run-" + Uuid::generate().hex();
    const fs::path audio_dir = settings.data_dir / "demo_audio" / run_name;
    config::validate_local_write_path(audio_dir);
    // symlink_status also sees a dangling link, so nothing already at that name is reused.
    if (fs::exists(fs::symlink_status(audio_dir))) throw OSError("The demo folder " + audio_dir.string() + " exists already.");
    config::create_private_directory(audio_dir);

    // Artists and projects.
    std::vector<Artist> artists;
    for (const char* name : {"Aurora Fields", "Nightbloom Collective"}) {
        artists.push_back(catalog::create_artist(session, name));
        manifest.track(artists.back());
    }
    std::vector<Project> projects;
    // Seed metadata is given at creation; the state change follows as a separate step.
    for (const auto& seed : PROJECTS) {
        Project p = catalog::create_project(session, seed.title, artists[seed.artist].id, std::nullopt,
                                            {{"genre", seed.genre},
                                             {"mood", seed.mood},
                                             {"bpm", seed.bpm},
                                             {"musical_key", seed.key}});
        catalog::change_project_state(session, p, seed.state, std::nullopt, std::string(SEED_NOTE));
        manifest.track(p);
        projects.push_back(std::move(p));
    }

    // Audio: a mix for the first four projects, and a master for those that have reached it.
    for (int i = 0; i < 4; ++i) {
        const Project& p = projects[i];
        // Mix tones are 220 Hz plus 20 per index and masters 440 plus 20, so each file differs;
        // project 2's mix is 260 Hz.
        SineOptions mix{.seconds = 1.5, .frequency_hz = 220.0 + 20.0 * i};
        const fs::path mix_file = generate_sine_wav(audio_dir / (p.internal_code + "_mix_v01.wav"), mix);
        register_audio(session, manifest, p, AssetType::MIX, mix_file, ApprovalStatus::PENDING);
        if (p.state == ProjectState::MASTER || p.state == ProjectState::RELEASE_READY ||
            p.state == ProjectState::RELEASED) {
            SineOptions master{.seconds = 1.5, .frequency_hz = 440.0 + 20.0 * i};
            const fs::path master_file = generate_sine_wav(audio_dir / (p.internal_code + "_master_v01.wav"), master);
            register_audio(session, manifest, p, AssetType::MASTER, master_file, ApprovalStatus::APPROVED);
        }
    }

    // Rights for the first five projects; the second one's composition shares stay unconfirmed.
    for (int i = 0; i < 5; ++i) {
        // Reloaded so the rights step acts on the stored row as the audio step left it.
        Project p = reload(session, projects[i]);
        if (!p.artist_id) throw ValueError("Demo project unexpectedly has no artist.");
        const std::string& n = artists[PROJECTS[i].artist].name;
        rights::ContributorFields writer{.name = n + " (Writer)", .role = ContributorRole::WRITER, .approved = true};
        manifest.track(rights::add_contributor(session, p.id, writer));
        rights::ContributorFields producer{.name = "Demo Producer", .role = ContributorRole::PRODUCER, .approved = true};
        manifest.track(rights::add_contributor(session, p.id, producer));
        // Only index 1 keeps its composition shares unconfirmed, and its split_confirmed flag
        // follows the same value.
        const bool composition_confirmed = i != 1;
        // Master shares split 70/30 and composition shares 60/40, each summing to 100; a null
        // holder stands for "Demo Producer".
        const std::tuple<RightsShareType, const std::string*, double, bool> shares[] = {
            {RightsShareType::MASTER, &n, 70, true},
            {RightsShareType::MASTER, nullptr, 30, true},
            {RightsShareType::COMPOSITION, &n, 60, composition_confirmed},
            {RightsShareType::COMPOSITION, nullptr, 40, composition_confirmed},
        };
        for (const auto& [type, holder, percentage, confirmed] : shares) {
            rights::RightsShareFields fields{.holder_name = holder ? *holder : std::string("Demo Producer"),
                                             .share_type = type,
                                             .percentage = percentage,
                                             .confirmed = confirmed};
            manifest.track(rights::add_rights_share(session, p.id, fields));
        }
        catalog::update_project(session, p,
                                {{"split_confirmed", composition_confirmed},
                                 {"master_owner", n},
                                 {"composition_owner", n},
                                 {"pro_registration_status", "registered"}});
    }

    {
        rights::ClearanceFields fields{.clearance_type = ClearanceType::SAMPLE,
                                       .description = "Synth pad sample sourced from a royalty-free demo pack."};
        Clearance clearance = rights::add_clearance(session, projects[2].id, fields);
        rights::resolve_clearance(session, clearance, ClearanceStatus::CLEARED);
        manifest.track(clearance);
    }

    // Releases of the first and the fifth project, each evaluated at once.
    for (int i : {0, 4}) {
        // Reloaded because the rights loop's update_project calls changed these stored rows.
        Project p = reload(session, projects[i]);
        // Missing genre or mood falls back to fixed words. With "Progressive House" and
        // "Uplifting", the text ends "a progressive house track exploring a uplifting mood.".
        const std::string genre = p.genre ? lower(*p.genre) : "electronic";
        const std::string mood = p.mood ? lower(*p.mood) : "atmospheric";
        const std::string description = p.working_title + " is a " + genre + " track exploring a " + mood + " mood.";
        // The ISRC ends with the first five hex characters of a fresh id, upper-cased.
        std::string isrc_suffix = Uuid::generate().hex().substr(0, 5);
        for (char& c : isrc_suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        catalog::update_project(session, p,
                                {{"explicit_status", "clean"},
                                 {"final_title", p.working_title},
                                 {"release_description", description},
                                 {"distributor", "Demo Distribution Co."},
                                 {"isrc", "US-DEM-26-" + isrc_suffix}});
        Release release;
        release.project_id = p.id;
        release.release_type = ReleaseType::STREAMING_SINGLE;
        release.title = p.working_title;
        // The release date lies three weeks ahead.
        release.release_date = today.plus_days(21);
        release.distributor = p.distributor;
        release.isrc = p.isrc;
        release.explicit_status = p.explicit_status;
        release.description = p.release_description;
        db::insert(session, release);
        manifest.track(release);
        // Checklist results are tracked after their release, so they are deleted before it.
        for (const auto& result : checklist::evaluate_release(session, release)) manifest.track(result);
    }

    // Marketing for the first project.
    const Project first = reload(session, projects[0]);
    marketing::NewCampaign campaign_fields{.name = first.working_title + " Launch",
                                           .campaign_type = CampaignType::FOUR_WEEK,
                                           .project_id = first.id,
                                           .artist_id = artists[0].id};
    const MarketingCampaign campaign = marketing::create_campaign(session, campaign_fields);
    manifest.track(campaign);
    manifest.track(marketing::create_content_asset(session, {.title = "Teaser clip idea",
                                                             .content_type = ContentAssetType::SHORT_VIDEO,
                                                             .project_id = first.id,
                                                             .campaign_id = campaign.id}));
    // Two drafts for the first project, each tied to the campaign.
    for (auto type : {MarketingDraftType::RELEASE_ANNOUNCEMENT, MarketingDraftType::INSTAGRAM_CAPTION})
        manifest.track(marketing::generate_draft(session, type, first, nullptr, campaign.id));

    for (const auto& seed : DEADLINES) {
        const Project& p = projects[seed.project];
        // If the type's stored value is "master_approval" and the working title is "Glass
        // Horizon", the title reads "Master Approval -- Glass Horizon".
        const std::string title = title_case(db::to_value(seed.type)) + " -- " + p.working_title;
        manifest.track(calendar::create_deadline(session, title, seed.type, today.plus_days(seed.days), p.id));
    }

    // A delivery package as a dry run: nothing is written under demo_deliveries.
    delivery::seed_default_presets(session);
    auto preset =
        db::select_one<DeliveryPreset>(session, "WHERE preset_type = ? ORDER BY rowid", DeliveryPresetType::CLIENT);
    if (!preset) throw ValueError("Default client delivery preset missing.");
    const fs::path output = settings.data_dir / "demo_deliveries" / run_name / first.internal_code;
    DeliveryPackage package = delivery::create_package(session, first, *preset, first.working_title + " -- Client Package",
                                                       output.string(), std::nullopt);
    delivery::generate_manifest(session, package, std::nullopt);
    manifest.track(package);
    // Items are tracked after their package, so they are removed first on cleanup.
    for (const auto& item : delivery::package_items(session, package.id)) manifest.track(item);

    // Analytics entered by hand.
    AnalyticsSource source;
    // The last eight characters of the run name keep the source names of different loads apart.
    source.name = "Demo Streaming Report (" + run_name.substr(run_name.size() - 8) + ")";
    source.source_type = AnalyticsSourceType::STREAMING;
    db::insert(session, source);
    manifest.track(source);
    for (const auto& seed : METRICS) {
        // Each metric covers the last 30 days and belongs to the first project.
        const AnalyticsMetric metric = analytics::add_manual_metric(session, source, seed.type, seed.value,
                                                                    today.plus_days(-30), today, first.id,
                                                                    std::nullopt, std::string(seed.channel));
        // The import each metric created is tracked before the metric, so the metric is deleted
        // first.
        manifest.track_ref(db::table_of<AnalyticsImport>().name, metric.import_id);
        manifest.track(metric);
    }

    // A newer mix that is not registered, for the scanner to find.
    generate_sine_wav(audio_dir / "Aurora Fields_Glass Horizon_MIX_v02_2026-06-01.wav",
                      {.seconds = 1.0, .frequency_hz = 300.0});
    // The run's audio folder becomes a scanner root, and a manual scan runs over it with the
    // configured extensions.
    const ScannerRoot root = scanner::add_root(session, audio_dir.string(), std::string("Demo audio folder"));
    manifest.track(root);
    const ScannerRun run = scanner::run_scan(session, {root}, settings.scanner_allowed_extensions, ScannerTrigger::MANUAL);
    manifest.track(run);
    // Findings are tracked in insertion order, after their run.
    const auto findings = db::select<ScannerFinding>(session, "WHERE run_id = ? ORDER BY rowid", run.id);
    for (const auto& finding : findings) manifest.track(finding);

    // The manifest is saved only here, so a load that throws earlier leaves demo_loaded false.
    settings_store::set_setting(session, DEMO_MANIFEST_KEY, manifest.entries());
    // The counts are fixed by the seed tables; only the findings count comes from the scan.
    return {{"artists", 2},
            {"projects", 6},
            {"releases", 2},
            {"deadlines", 5},
            {"scanner_findings", run.findings_count},
            {"delivery_packages", 1},
            {"analytics_metrics", 4}};
}

int64_t clean_demo_data(db::Session& session) {
    const Json manifest = settings_store::get_setting(session, DEMO_MANIFEST_KEY);
    // Without a manifest array there is nothing to remove, and the setting is left as it is.
    if (!manifest.is_array() || manifest.empty()) return 0;

    // Every (table, id) of the manifest, so that a reference between two demo rows never blocks.
    std::vector<std::pair<const db::TableInfo*, std::string>> entries;
    std::set<std::pair<std::string, std::string>> demo_rows;
    for (const auto& entry : manifest) {
        // Malformed entries, unknown tables and ids that do not parse are skipped without an
        // error.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
        const db::TableInfo* table = find_table(entry[0].get<std::string>());
        auto id = Uuid::parse(entry[1].get<std::string>());
        if (!table || !id) continue;
        entries.emplace_back(table, id->str());
        demo_rows.insert({table->name, id->str()});
    }

    int64_t removed = 0;
    std::set<std::pair<std::string, std::string>> seen;
    // Works newest first, so each row is removed before the rows it was tracked after.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto& [table, id_text] = *it;
        // A row tracked twice is deleted only once.
        if (!seen.insert({table->name, id_text}).second) continue;
        const std::string id = Uuid::parse(id_text)->hex();
        {
            auto st = session.prepare("SELECT 1 FROM " + table->name + " WHERE id = ?");
            st->bind(1, id);
            if (!st.step()) continue;  // removed by the user already
        }
        try {
            db::execute(session, "DELETE FROM " + table->name + " WHERE id = ?", id);
        } catch (const SQLite::Exception& e) {
            // Only a foreign-key refusal is explained; any other database error is raised as it
            // is.
            if (e.getExtendedErrorCode() != SQLITE_CONSTRAINT_FOREIGNKEY) throw;
            const std::string demo_row = describe_row(session, *table, id);
            const auto blocker = find_blocker(session, *table, id, demo_rows);
            throw ValueError("The demo data was not removed: " +
                             (blocker ? "your " + *blocker : std::string("another record")) +
                             " still refers to the demo " + demo_row + ". Delete it or change it first, then remove "
                             "the demo again.");
        }
        ++removed;
    }
    // The setting is deleted only after every delete has succeeded, so a blocked cleanup can run
    // again once the blocker is gone.
    settings_store::delete_setting(session, DEMO_MANIFEST_KEY);
    // Rows that were already gone or listed twice are not counted.
    return removed;
}

}  // namespace corvalane::services::demo
