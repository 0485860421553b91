// Asset slots and versions on a real migrated database file with real files written by the
// tests: version numbering, stored file facts, the analysis row, the current version, the audit
// events, and registrations that must store nothing.
#include "services/assets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "scanners/hashing.hpp"
#include "services/catalog.hpp"
#include "support/wav.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace assets = services::assets;
using models::ApprovalStatus;
using models::Asset;
using models::AssetType;
using models::AssetVersion;
using models::AudioAnalysis;
using models::AuditEvent;

// A 16-bit stereo PCM WAV of the given number of frames at 44.1 kHz, with a quiet saw-tooth.
void write_wav(const std::filesystem::path& path, uint32_t frames) {
    // The sample values run from -1000 to 999, a small non-silent signal.
    testsupport::write_wav(path, frames, [](uint32_t i) { return static_cast<int16_t>((i * 37) % 2000 - 1000); });
}

// The fixture's project title appears in the audit summaries checked below. reload reads the
// stored row again, so tests see what was written rather than the returned copy. analysis_of gives
// nullopt when a version has no analysis row.
struct AssetService : ServiceFixture {
    std::string project_title() const override { return "Night Drive"; }
    assets::RegisterOptions opts(bool mark_current = false) {
        assets::RegisterOptions o;
        o.mark_current = mark_current;
        o.user_id = user_id;
        return o;
    }
    AssetVersion reg(AssetType type, const std::string& path, bool mark_current = false) {
        return assets::register_asset_version(s(), project, type, path, opts(mark_current));
    }
    std::optional<AudioAnalysis> analysis_of(const AssetVersion& v) {
        return db::select_one<AudioAnalysis>(s(), "WHERE asset_version_id = ?", v.id);
    }
    AssetVersion reload(const AssetVersion& v) { return *db::get<AssetVersion>(s(), v.id); }
};

TEST(AssetHelpers, DefaultLabelsAndNormalPaths) {
    // Labels title-case the type name with underscores turned into spaces; NO_DRUMS gets "
    // Version" added.
    EXPECT_EQ(assets::default_label(AssetType::FL_PROJECT), "Fl Project");
    EXPECT_EQ(assets::default_label(AssetType::NO_DRUMS), "No Drums Version");
    EXPECT_EQ(assets::default_label(AssetType::MASTER), "Master");
    EXPECT_EQ(assets::default_label(AssetType::FL_PROJECT_ZIP), "Fl Project Zip");

    // Repeated slashes, "." parts and a trailing slash are dropped. ".." is kept because links are
    // not resolved. Exactly two leading slashes stay, as POSIX allows them a special meaning,
    // while three collapse to one. Empty becomes ".".
    const std::pair<std::string, std::string> paths[] = {
        {"/music//mixes/./song.wav", "/music/mixes/song.wav"},
        {"mixes/song.wav", "mixes/song.wav"},
        {"./mixes/", "mixes"},
        {"../up/../song.wav", "../up/../song.wav"},  // links are not resolved, so ".." stays
        {"///abs/x", "/abs/x"},
        {"//net/x", "//net/x"},
        {"", "."},
        {"/", "/"},
    };
    for (const auto& [in, out] : paths) EXPECT_EQ(assets::normalize_path(in), out) << in;
}

TEST_F(AssetService, RegistersNumberedVersionsWithFileFactsAndAnalysis) {
    // The file name encodes artist, track, mix, a version label and a date; the parsed fields
    // below come from it.
    const auto wav = dir / "Artist_TrackName_MIX_v03_2026-07-19.wav";
    // 22050 frames at 44,100 Hz last 0.5 s, which appears below as the duration "0.500".
    write_wav(wav, 22050);
    // Doubled separators and "." parts are dropped from the stored path.
    const std::string typed = dir.path.string() + "//./Artist_TrackName_MIX_v03_2026-07-19.wav";

    AssetVersion v1 = reg(AssetType::MIX, typed);
    AssetVersion stored = reload(v1);
    Asset slot = *db::get<Asset>(s(), stored.asset_id);
    EXPECT_EQ(slot.label, "Mix");
    EXPECT_EQ(slot.project_id, project.id);
    EXPECT_EQ(slot.asset_type, AssetType::MIX);
    EXPECT_EQ(stored.version_number, 1);
    // The stored path is the normalized form of typed.
    EXPECT_EQ(stored.full_path, wav.string());
    EXPECT_EQ(stored.original_filename, "Artist_TrackName_MIX_v03_2026-07-19.wav");
    EXPECT_EQ(stored.parsed_artist, "Artist");
    EXPECT_EQ(stored.parsed_track, "TrackName");
    EXPECT_EQ(stored.parsed_mix_or_master, "mix");
    EXPECT_EQ(stored.parsed_version_label, "v03");
    EXPECT_EQ(stored.parsed_date, Date::from_ymd(2026, 7, 19));
    EXPECT_FALSE(stored.parsed_bpm);
    EXPECT_EQ(stored.parsed_metadata["mix_or_master"], "mix");
    EXPECT_EQ(stored.parsed_metadata["date"], "2026-07-19");
    EXPECT_EQ(stored.content_hash, scanners::hash_file(wav.string()));
    EXPECT_EQ(stored.size_bytes, static_cast<int64_t>(std::filesystem::file_size(wav)));
    struct stat st {};
    ASSERT_EQ(::stat(wav.c_str(), &st), 0);
    ASSERT_TRUE(stored.modified_at);
    // modified_at holds microseconds; dividing by 1,000,000 gives whole seconds to compare with
    // stat's mtime.
    EXPECT_EQ(stored.modified_at->micros / 1000000, static_cast<int64_t>(st.st_mtim.tv_sec));
    // Registered without mark_current, so the version is pending and not current.
    EXPECT_EQ(stored.approval_status, ApprovalStatus::PENDING);
    EXPECT_EQ(stored.registered_via, models::AssetRegisteredVia::MANUAL);
    EXPECT_FALSE(stored.is_current);

    auto analysis = analysis_of(v1);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->file_type, "wav");
    EXPECT_EQ(analysis->sample_rate, 44100);
    EXPECT_EQ(analysis->channels, 2);
    EXPECT_EQ(analysis->bit_depth, 16);
    ASSERT_TRUE(analysis->duration_seconds);
    EXPECT_EQ(analysis->duration_seconds->to_string(), "0.500");
    EXPECT_EQ(analysis->file_size_bytes, stored.size_bytes);
    EXPECT_TRUE(analysis->warnings.empty());
    EXPECT_FALSE(analysis->bpm_source);
    EXPECT_FALSE(analysis->key_source);
    EXPECT_FALSE(analysis->integrated_loudness_lufs);
    EXPECT_FALSE(analysis->codec_info);
    EXPECT_FALSE(analysis->ffmpeg_used);

    // A missing file is registered all the same, without hash, size, time or analysis.
    AssetVersion v2 = reg(AssetType::MIX, (dir / "gone_MIX.wav").string());
    stored = reload(v2);
    // Numbering counts every version in the slot, whether or not its file exists, so this is 2.
    EXPECT_EQ(stored.version_number, 2);
    EXPECT_EQ(stored.asset_id, slot.id);
    EXPECT_FALSE(stored.content_hash);
    EXPECT_FALSE(stored.size_bytes);
    EXPECT_FALSE(stored.modified_at);
    EXPECT_FALSE(analysis_of(v2));

    // The same file again is a new version; marking it current approves it.
    AssetVersion v3 = reg(AssetType::MIX, wav.string(), true);
    EXPECT_EQ(v3.version_number, 3);
    EXPECT_TRUE(reload(v3).is_current);
    EXPECT_EQ(reload(v3).approval_status, ApprovalStatus::APPROVED);
    // Same file, same hash as v1.
    EXPECT_EQ(reload(v3).content_hash, reload(v1).content_hash);

    // A tempo and key in the name mark the analysis sources; the analysis holds no BPM itself.
    const auto tempo = dir / "TrackName_Instrumental_120BPM_Am.wav";
    write_wav(tempo, 4410);
    AssetVersion v4 = reg(AssetType::MIX, tempo.string(), true);
    EXPECT_EQ(v4.version_number, 4);
    // The BPM from "120BPM" is stored with two decimals and the key from "Am". The analysis marks
    // both as embedded, but its confirmed values stay empty.
    EXPECT_EQ(reload(v4).parsed_bpm->to_string(), "120.00");
    EXPECT_EQ(reload(v4).parsed_key, "Am");
    analysis = analysis_of(v4);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->bpm_source, models::MetadataConfidence::EMBEDDED);
    EXPECT_EQ(analysis->key_source, models::MetadataConfidence::EMBEDDED);
    EXPECT_FALSE(analysis->confirmed_bpm);
    EXPECT_FALSE(analysis->confirmed_key);
    // The old current version is demoted and keeps its approval.
    EXPECT_FALSE(reload(v3).is_current);
    EXPECT_EQ(reload(v3).approval_status, ApprovalStatus::APPROVED);
    // Exactly one current version and one slot remain after four registrations.
    EXPECT_EQ(db::count<AssetVersion>(s(), "WHERE is_current = 1"), 1);
    EXPECT_EQ(db::count<Asset>(s()), 1);

    struct Expected {
        std::string type, summary, entity_type;
        Uuid entity_id;
    };
    // For v3 and v4, which were marked current when registered, the marked-current event comes
    // before the registration event.
    const std::vector<Expected> expected = {
        {"asset.version_registered",
         "Registered 'Artist_TrackName_MIX_v03_2026-07-19.wav' as mix v1 for 'Night Drive'.", "AssetVersion", v1.id},
        {"asset.version_registered", "Registered 'gone_MIX.wav' as mix v2 for 'Night Drive'.", "AssetVersion", v2.id},
        {"asset.version_marked_current", "'Artist_TrackName_MIX_v03_2026-07-19.wav' marked current for asset 'Mix'.",
         "AssetVersion", v3.id},
        {"asset.version_registered",
         "Registered 'Artist_TrackName_MIX_v03_2026-07-19.wav' as mix v3 for 'Night Drive'.", "AssetVersion", v3.id},
        {"asset.version_marked_current", "'TrackName_Instrumental_120BPM_Am.wav' marked current for asset 'Mix'.",
         "AssetVersion", v4.id},
        {"asset.version_registered", "Registered 'TrackName_Instrumental_120BPM_Am.wav' as mix v4 for 'Night Drive'.",
         "AssetVersion", v4.id},
    };
    // Each event must also carry the acting user and an empty metadata object.
    ASSERT_NO_FATAL_FAILURE(expect_events(events(), expected, [&](const AuditEvent& got, const Expected&) {
        EXPECT_EQ(got.user_id, user_id);
        EXPECT_EQ(json_out::dumps(got.event_metadata), "{}");
    }));
}

TEST_F(AssetService, AnalysisOnlyForAudioOrFilesWithWarnings) {
    // A real WAV, a fake PNG, a .wav file that is not a WAV, and a text file.
    write_wav(dir / "mix.wav", 100);
    testsupport::write_file(dir / "cover.PNG", "\x89PNG not really");
    testsupport::write_file(dir / "broken.wav", "not a wav at all");
    testsupport::write_file(dir / "notes.txt", "lyrics");

    // A real WAV registered as OTHER gets no analysis, and neither do artwork or lyrics. A MASTER
    // whose file is not a WAV still gets an analysis row that records the header failure.
    EXPECT_FALSE(analysis_of(reg(AssetType::ARTWORK, (dir / "cover.PNG").string())));
    EXPECT_FALSE(analysis_of(reg(AssetType::OTHER, (dir / "mix.wav").string())));
    EXPECT_FALSE(analysis_of(reg(AssetType::LYRICS, (dir / "notes.txt").string())));
    auto broken = analysis_of(reg(AssetType::MASTER, (dir / "broken.wav").string()));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->file_type, "wav");
    ASSERT_FALSE(broken->warnings.empty());
    // rfind with position 0 tests whether the warning starts with the prefix.
    EXPECT_EQ(broken->warnings[0].rfind("Could not read WAV header: ", 0), 0u) << broken->warnings[0];
    EXPECT_FALSE(broken->sample_rate);

    // rowid order follows insertion, so the labels come in registration order.
    const auto labels = db::select<Asset>(s(), "ORDER BY rowid");
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0].label, "Artwork");
    EXPECT_EQ(labels[1].label, "Other");
}

// Something that exists but cannot be read as a file fails the registration as a whole.
TEST_F(AssetService, UnreadablePathsStoreNothing) {
    // A directory, a FIFO and an unreadable file, each with a .wav name.
    std::filesystem::create_directory(dir / "folder.wav");
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    std::string unreadable;
    if (::geteuid() == 0) {
        // Permission bits do not stop the superuser; this file can be opened but never read.
        unreadable = "/proc/self/mem";
    } else {
        unreadable = (dir / "locked.wav").string();
        write_wav(unreadable, 10);
        ::chmod(unreadable.c_str(), 0);
    }
    // Each path must throw OSError and leave no slot, version, analysis or event behind, even with
    // mark_current set. The counts are checked after every path, so a partial write by any one of
    // them would show.
    const std::string paths[] = {(dir / "folder.wav").string(), (dir / "pipe.wav").string(), unreadable};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_THROW(reg(AssetType::MASTER, path, true), OSError);
        EXPECT_EQ(db::count<Asset>(s()), 0);
        EXPECT_EQ(db::count<AssetVersion>(s()), 0);
        EXPECT_EQ(db::count<AudioAnalysis>(s()), 0);
        EXPECT_TRUE(events().empty());
    }
    // A path below a regular file names nothing: registered without file facts.
    testsupport::write_file(dir / "plain.txt", "x");
    // The file is treated as missing, not as an error: the version is stored without a hash.
    AssetVersion v = reg(AssetType::MASTER, (dir / "plain.txt" / "x.wav").string());
    EXPECT_FALSE(reload(v).content_hash);
}

TEST_F(AssetService, SetCurrentVersionRulesAndSlots) {
    // Paths under /nowhere do not exist, so these versions carry no file facts; only slot rules
    // are tested.
    AssetVersion mix1 = reg(AssetType::MIX, "/nowhere/a.wav");
    AssetVersion master1 = reg(AssetType::MASTER, "/nowhere/b.wav", true);
    Asset mix_slot = *db::get<Asset>(s(), mix1.asset_id);
    Asset master_slot = *db::get<Asset>(s(), master1.asset_id);
    EXPECT_EQ(master_slot.label, "Master");
    // Later checks compare against this count, so they see only events written afterwards.
    const size_t before = events().size();

    try {
        // A version from the master slot handed to the mix slot throws ValueError with this exact
        // message, leaves is_current alone and writes no event.
        assets::set_current_version(s(), mix_slot, master1, user_id);
        FAIL() << "expected ValueError";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Version does not belong to this asset.");
    }
    EXPECT_TRUE(reload(master1).is_current);
    EXPECT_EQ(events().size(), before);

    // Marking the current version again writes another event and changes nothing else.
    AssetVersion again = reload(master1);
    assets::set_current_version(s(), master_slot, again, user_id);
    EXPECT_TRUE(reload(master1).is_current);
    EXPECT_EQ(db::count<AssetVersion>(s(), "WHERE is_current = 1"), 1);
    auto got = events();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().event_type, "asset.version_marked_current");
    EXPECT_EQ(got.back().summary, "'b.wav' marked current for asset 'Master'.");

    // Slots by type and track: without a track any slot of the type matches.
    models::Track track = services::catalog::create_track(s(), project, "Intro");
    // A slot tied to a track and given an explicit label is separate from the untracked mix slot.
    Asset tracked = assets::get_or_create_asset(s(), project.id, AssetType::MIX, std::string("Intro Mix"), track.id);
    EXPECT_NE(tracked.id, mix_slot.id);
    EXPECT_EQ(tracked.label, "Intro Mix");
    // Looking up by type and track with no label finds the track's slot.
    EXPECT_EQ(assets::get_or_create_asset(s(), project.id, AssetType::MIX, std::nullopt, track.id).id, tracked.id);
    // Without a track, the lookup returns the original mix slot here.
    EXPECT_EQ(assets::get_or_create_asset(s(), project.id, AssetType::MIX).id, mix_slot.id);
    assets::RegisterOptions o = opts();
    o.track_id = track.id;
    // With track_id set, the version goes to the track's slot, and numbering starts at 1 there.
    AssetVersion on_track = assets::register_asset_version(s(), project, AssetType::MIX, "/nowhere/c.wav", o);
    EXPECT_EQ(on_track.asset_id, tracked.id);
    EXPECT_EQ(on_track.version_number, 1);
}

TEST_F(AssetService, ApprovingAFindingRegistersItWithThreeEvents) {
    const auto wav = dir / "Song_MASTER.wav";
    write_wav(wav, 441);
    // A scanner run and a NEW_FILE finding are inserted directly, as the approval expects.
    models::ScannerRun run;
    run.started_at = utcnow();
    db::insert(s(), run);
    models::ScannerFinding finding;
    finding.run_id = run.id;
    finding.finding_type = models::FindingType::NEW_FILE;
    finding.path = wav.string();
    db::insert(s(), finding);

    // No marking argument is passed, and this version comes out current; the call with false below
    // does not.
    AssetVersion v = assets::approve_finding_as_asset(s(), finding, project, AssetType::MASTER, user_id);
    AssetVersion stored = reload(v);
    EXPECT_TRUE(stored.is_current);
    EXPECT_EQ(stored.approval_status, ApprovalStatus::APPROVED);
    EXPECT_EQ(stored.registered_via, models::AssetRegisteredVia::SCANNER);
    EXPECT_EQ(stored.full_path, wav.string());
    auto f = *db::get<models::ScannerFinding>(s(), finding.id);
    // Approval resolves the finding: status, time, user and a link to the new version are all set.
    EXPECT_EQ(f.status, models::FindingStatus::APPROVED);
    EXPECT_TRUE(f.resolved_at);
    EXPECT_EQ(f.resolved_by, user_id);
    EXPECT_EQ(f.related_asset_version_id, v.id);

    // Three events in order: marked current, registered, then the finding's approval, whose entity
    // is the finding itself.
    const std::vector<std::tuple<std::string, std::string, std::string, Uuid>> expected = {
        {"asset.version_marked_current", "'Song_MASTER.wav' marked current for asset 'Master'.", "AssetVersion", v.id},
        {"asset.version_registered", "Registered 'Song_MASTER.wav' as master v1 for 'Night Drive'.", "AssetVersion",
         v.id},
        {"scanner.finding_approved", "Finding for '" + wav.string() + "' approved and registered as asset version.",
         "ScannerFinding", finding.id},
    };
    auto got = events();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].event_type, std::get<0>(expected[i]));
        EXPECT_EQ(got[i].summary, std::get<1>(expected[i]));
        EXPECT_EQ(got[i].entity_type, std::get<2>(expected[i]));
        EXPECT_EQ(got[i].entity_id, std::get<3>(expected[i]));
        EXPECT_EQ(got[i].user_id, user_id);
    }

    // Without marking current the version is approved but not current.
    models::ScannerFinding second = finding;
    // The copy has its id reset before it is inserted as a second finding.
    second.id = Uuid{};
    db::insert(s(), second);
    AssetVersion v2 = assets::approve_finding_as_asset(s(), second, project, AssetType::MASTER, user_id, false);
    EXPECT_FALSE(reload(v2).is_current);
    EXPECT_EQ(reload(v2).approval_status, ApprovalStatus::APPROVED);
    // The first version keeps its current mark.
    EXPECT_TRUE(reload(v).is_current);
}

}  // namespace
}  // namespace corvalane
