// The project's preview choice on a real migrated database with real files: the pointers first,
// then the newest current version, and only what preview_file would serve.
#include "services/media.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/assets.hpp"
#include "services/catalog.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

namespace media = services::media;
using models::AssetType;
using models::AssetVersion;

struct ProjectMediaTest : testsupport::SessionTest {
    testsupport::TempDir root;
    config::Settings settings;
    models::Project project;

    void SetUp() override {
        SessionTest::SetUp();
        settings.data_dir = dir.path;
        settings.scanner_roots = {root.path.string()};
        project = services::catalog::create_project(*session, "Night Drive");
    }

    // Registers a file (written into the root unless `write` is false) as the current version.
    AssetVersion add(const models::Project& p, AssetType type, const std::string& name, bool write = true) {
        if (write) std::ofstream(root / name, std::ios::binary) << "bytes of " << name;
        services::assets::RegisterOptions o;
        o.mark_current = true;
        return services::assets::register_asset_version(*session, p, type, (root / name).string(), o);
    }
    void point(const char* field, const AssetVersion& v) {
        services::catalog::update_project(*session, project, {{field, v.id.hex()}});
    }
    std::optional<Uuid> audio() {
        auto m = media::project_media(*session, project, settings);
        return m.audio ? std::optional<Uuid>(m.audio->id) : std::nullopt;
    }
    std::optional<Uuid> artwork() {
        auto m = media::project_media(*session, project, settings);
        return m.artwork ? std::optional<Uuid>(m.artwork->id) : std::nullopt;
    }
};

TEST_F(ProjectMediaTest, PointersComeFirstThenTheNewestCurrentVersion) {
    EXPECT_FALSE(audio());
    EXPECT_FALSE(artwork());

    AssetVersion mix = add(project, AssetType::MIX, "mix.wav");
    AssetVersion stems = add(project, AssetType::STEMS, "stems.flac");
    EXPECT_EQ(audio(), stems.id);  // the newest current audio

    AssetVersion missing_master = add(project, AssetType::MASTER, "master.wav", false);
    point("current_master_asset_version_id", missing_master);
    point("current_mix_asset_version_id", mix);
    EXPECT_EQ(audio(), mix.id);  // the master's file is missing: the mix pointer wins

    // A pointer to another project's version is ignored.
    models::Project other = services::catalog::create_project(*session, "Other");
    AssetVersion foreign = add(other, AssetType::MASTER, "foreign.wav");
    point("current_master_asset_version_id", foreign);
    EXPECT_EQ(audio(), mix.id);

    // A pointer to a version that is no longer current still counts.
    AssetVersion mix2 = add(project, AssetType::MIX, "mix2.wav");
    EXPECT_EQ(audio(), mix.id);
    point("current_mix_asset_version_id", missing_master);
    EXPECT_EQ(audio(), mix2.id);

    // Artwork: only images of artwork slots; the pointer before the current versions.
    add(project, AssetType::MIX, "not-art.png");
    EXPECT_FALSE(artwork());
    AssetVersion cover = add(project, AssetType::ARTWORK, "cover.png");
    EXPECT_EQ(artwork(), cover.id);
    AssetVersion cover2 = add(project, AssetType::ARTWORK, "cover2.jpg");
    EXPECT_EQ(artwork(), cover2.id);
    point("artwork_asset_version_id", cover);
    EXPECT_EQ(artwork(), cover.id);
    auto preview = media::preview_file(*session, cover2, settings);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->media_type, "image/jpeg");

    // Without any root nothing is previewable.
    settings.scanner_roots.clear();
    EXPECT_FALSE(audio());
    EXPECT_FALSE(artwork());
    EXPECT_FALSE(media::preview_file(*session, mix2, settings));
}

}  // namespace
}  // namespace corvalane
