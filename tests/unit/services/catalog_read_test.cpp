// The catalog read models on a real migrated database with real files: everything the project page
// shows about one project, in the orders the page relies on, nothing of other projects, and the
// artists with their project counts.
#include "services/catalog_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/assets.hpp"
#include "services/catalog.hpp"
#include "services/rights.hpp"
#include "support/files.hpp"
#include "support/wav.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace catalog = services::catalog;
namespace rights = services::rights;
using models::AssetType;
using models::AssetVersion;

// Fixture whose temporary directory is the single scanner root, with the settings' data directory
// set to the fixture's dir. Files written under root are therefore inside a scanner root when the
// detail picks its media.
struct CatalogRead : ServiceFixture {
    testsupport::TempDir root;
    config::Settings settings;

    void SetUp() override {
        // The base SetUp runs first so that dir and the session exist before settings point at
        // them.
        ServiceFixture::SetUp();
        settings.data_dir = dir.path;
        settings.scanner_roots = {root.path.string()};
    }

    // Names ending in .wav get a real WAV file, so the version can get an audio analysis; other
    // names get a small text file. Each version is registered with mark_current, so for any asset
    // the last one registered becomes current.
    AssetVersion add_file(const models::Project& p, AssetType type, const std::string& name) {
        if (name.ends_with(".wav"))
            testsupport::write_wav(root.path / name, 4410);
        else
            testsupport::write_file(root.path / name, "text of " + name);
        services::assets::RegisterOptions o;
        o.mark_current = true;
        return services::assets::register_asset_version(s(), p, type, (root.path / name).string(), o);
    }
};

TEST_F(CatalogRead, ProjectDetailHoldsTheProjectsRowsInPageOrder) {
    // The artists are created out of name order to show that d.artists comes sorted by name.
    auto zed = catalog::create_artist(s(), "Zed");
    auto mira = catalog::create_artist(s(), "Mira Vale");
    auto ada = catalog::create_artist(s(), "Ada");
    // The artist is set through the generic field map, given as the id's hex text.
    catalog::update_project(s(), project, {{"artist_id", mira.id.hex()}});
    catalog::set_project_tags(s(), project, {"retro", "night"});
    // The tracks are created as Second, Bonus, First, and Bonus gets no track number because 0 is
    // skipped. The expected order, First, Second, Bonus, puts numbered tracks in ascending order
    // and unnumbered ones after them.
    for (auto [title, number] : {std::pair<const char*, int>{"Second", 2}, {"Bonus", 0}, {"First", 1}}) {
        catalog::TrackFields f;
        if (number) f.track_number = number;
        catalog::create_track(s(), project, title, f);
    }
    // The writer's id is kept so the first master share can link back to this contributor.
    auto writer =
        rights::add_contributor(s(), project.id, {.name = "Ilan Park", .role = models::ContributorRole::WRITER});
    rights::add_contributor(s(), project.id, {.name = "June Ko", .role = models::ContributorRole::PRODUCER});
    rights::add_rights_share(s(), project.id,
                             {.holder_name = "Ilan Park",
                              .share_type = models::RightsShareType::MASTER,
                              .percentage = 60,
                              .contributor_id = writer.id});
    // The master shares are 60 and 30, a total of 90. That gives the one validation row below,
    // with the warning "90.0%".
    rights::add_rights_share(s(), project.id,
                             {.holder_name = "Label", .share_type = models::RightsShareType::MASTER, .percentage = 30});
    rights::add_clearance(s(), project.id,
                          {.clearance_type = models::ClearanceType::SAMPLE, .description = "Drum break"});
    // Two mix files go to one MIX asset with two versions, and the lyrics file makes a second
    // asset. This gives two assets in the detail, with the mix asset first.
    auto mix1 = add_file(project, AssetType::MIX, "NightDrive_mix_v1.wav");
    auto mix2 = add_file(project, AssetType::MIX, "NightDrive_mix_v2.wav");
    auto lyrics = add_file(project, AssetType::LYRICS, "NightDrive_lyrics.txt");

    // Another project's rows stay out.
    auto other = catalog::create_project(s(), "Other", ada.id);
    catalog::set_project_tags(s(), other, {"elsewhere"});
    catalog::create_track(s(), other, "Not mine");
    rights::add_contributor(s(), other.id, {.name = "Stranger", .role = models::ContributorRole::WRITER});
    auto other_mix = add_file(other, AssetType::MIX, "Other_mix.wav");
    // Events are counted after every write, so any change in the count must come from
    // load_project_detail itself.
    const size_t events_before = events().size();

    const auto d = catalog::load_project_detail(s(), project, settings);
    EXPECT_EQ(d.project.id, project.id);
    ASSERT_TRUE(d.artist.has_value());
    EXPECT_EQ(d.artist->id, mira.id);
    std::vector<std::string> names;
    for (const auto& a : d.artists) names.push_back(a.name);
    // The list holds every artist, not only the linked one, and they come sorted by name.
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Mira Vale", "Zed"}));
    (void)zed;

    names.clear();
    for (const auto& t : d.tags) names.push_back(t.name);
    // Tags keep the order they were set in, not alphabetical order.
    EXPECT_EQ(names, (std::vector<std::string>{"retro", "night"}));
    names.clear();
    for (const auto& t : d.tracks) names.push_back(t.title);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Bonus"}));

    ASSERT_EQ(d.contributors.size(), 2u);
    EXPECT_EQ(d.contributors[0].name, "Ilan Park");
    ASSERT_EQ(d.rights_shares.size(), 2u);
    ASSERT_TRUE(d.rights_shares[0].contributor_id.has_value());
    // find_contributor resolves a share's contributor_id against the contributors already loaded
    // in the detail.
    ASSERT_NE(d.find_contributor(*d.rights_shares[0].contributor_id), nullptr);
    EXPECT_EQ(d.find_contributor(*d.rights_shares[0].contributor_id)->name, "Ilan Park");
    ASSERT_EQ(d.clearances.size(), 1u);
    ASSERT_EQ(d.validations.size(), 1u);
    EXPECT_FALSE(d.validations[0].is_exactly_100);
    EXPECT_EQ(d.validations[0].warning.value_or(""), "Master shares total 90.0%, not 100%.");

    ASSERT_EQ(d.assets.size(), 2u);
    EXPECT_EQ(d.assets[0].asset.asset_type, AssetType::MIX);
    ASSERT_EQ(d.assets[0].versions.size(), 2u);
    // Versions within an asset come newest first, so the v2 mix leads.
    EXPECT_EQ(d.assets[0].versions[0].id, mix2.id);  // highest number first
    EXPECT_EQ(d.assets[0].versions[1].id, mix1.id);
    ASSERT_EQ(d.assets[1].versions.size(), 1u);
    EXPECT_EQ(d.assets[1].versions[0].id, lyrics.id);
    EXPECT_EQ(d.find_asset(mix2.asset_id), &d.assets[0].asset);
    // Each WAV version has an analysis with the sample rate read from the file. The other
    // project's mix has one too, but the lookup here must find nothing for it.
    ASSERT_NE(d.find_analysis(mix2.id), nullptr);
    EXPECT_EQ(d.find_analysis(mix2.id)->sample_rate, 44100);
    EXPECT_NE(d.find_analysis(mix1.id), nullptr);
    EXPECT_EQ(d.find_analysis(other_mix.id), nullptr);
    // The analyses map is keyed by version id, and each key must match the id stored in its
    // analysis.
    for (const auto& [version_id, analysis] : d.analyses) EXPECT_EQ(version_id, analysis.asset_version_id);

    ASSERT_TRUE(d.media.audio.has_value());
    // Audio media is the current mix version, which is v2 because it was registered last with
    // mark_current.
    EXPECT_EQ(d.media.audio->id, mix2.id);  // the current mix, inside a scanner root
    EXPECT_FALSE(d.media.artwork.has_value());

    EXPECT_EQ(events().size(), events_before);  // reading writes nothing
}

TEST_F(CatalogRead, EmptyProjectLoadsEmptyLists) {
    const auto d = catalog::load_project_detail(s(), project, settings);
    EXPECT_FALSE(d.artist.has_value());
    EXPECT_TRUE(d.tags.empty() && d.tracks.empty() && d.contributors.empty() && d.rights_shares.empty() &&
                d.clearances.empty() && d.validations.empty() && d.assets.empty() && d.analyses.empty());
    EXPECT_FALSE(d.media.audio || d.media.artwork);
    // A project id is not an asset id, so the lookup on an empty detail returns null.
    EXPECT_EQ(d.find_asset(project.id), nullptr);
}

TEST_F(CatalogRead, ArtistsComeByNameWithTheirProjectCounts) {
    // With no artists the list is empty, and an artist with no projects still appears later with a
    // count of 0.
    EXPECT_TRUE(catalog::list_artists_with_project_counts(s()).empty());
    auto mira = catalog::create_artist(s(), "Mira Vale");
    auto ada = catalog::create_artist(s(), "Ada");
    catalog::create_artist(s(), "Zed");
    catalog::create_project(s(), "One", mira.id);
    catalog::create_project(s(), "Two", mira.id);
    catalog::create_project(s(), "Three", ada.id);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& a : catalog::list_artists_with_project_counts(s()))
        got.emplace_back(a.artist.name, a.project_count);
    // The rows are sorted by artist name, not by creation order, and each count covers only that
    // artist's projects.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"Ada", 1}, {"Mira Vale", 2}, {"Zed", 0}}));
}

}  // namespace
}  // namespace corvalane
