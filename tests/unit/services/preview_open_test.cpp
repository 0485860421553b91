// Opening a preview's file after preview_file checked it: whatever is swapped in at the checked
// path in between (a folder or the file turned into a link, the root itself turned into a link,
// a pipe, a folder) is refused, with openat2 and with the portable walk alike, and never leads to
// a file outside the allowed roots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/assets.hpp"
#include "services/catalog.hpp"
#include "services/media.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

namespace fs = std::filesystem;
namespace media = services::media;
using testsupport::TempDir;
using testsupport::write_file;

// The bytes behind the descriptor, or "<refused>" for an empty one.
std::string content_of(const audio::UniqueFd& fd) {
    // An empty descriptor is how an opener refuses, and it maps to "<refused>"; a file that is
    // opened maps to its bytes, so a case's expected text tells a refusal apart from a successful
    // read.
    if (!fd) return "<refused>";
    char buf[256];
    // pread reads from offset 0 and leaves the descriptor's position alone. The 256-byte buffer
    // holds any fixture file in one call. A read error, such as reading a descriptor that names a
    // folder, gives "<unreadable>", and no case expects that text.
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
    return n < 0 ? "<unreadable>" : std::string(buf, static_cast<size_t>(n));
}

// Every test gets the session from SessionTest and a fresh project to register the previewed asset
// version in.
struct PreviewOpenTest : testsupport::SessionTest {
    models::Project project;
    void SetUp() override {
        SessionTest::SetUp();
        project = services::catalog::create_project(*session, "Night Drive");
    }

    // root/album/song.wav inside the allowed root, and the same names outside it.
    struct Layout {
        // base is declared before the paths because members are built in declaration order, and
        // each path is derived from it.
        TempDir base;
        fs::path root = base / "root";
        fs::path outside = base / "outside";
        fs::path album = root / "album";
        fs::path song = album / "song.wav";
        // Both outside copies hold "outside", so an open that escaped the root through a link
        // would read that text instead of failing on a missing file.
        Layout() {
            write_file(song, "inside");
            write_file(outside / "album" / "song.wav", "outside");
            write_file(outside / "song.wav", "outside");
        }
    };

    // Registers the song as a mix version and runs preview_file with the layout's root as the only
    // scanner root. The returned PreviewFile records the check, and each opener later works from
    // it alone, after the swap.
    media::PreviewFile checked(const Layout& layout) {
        config::Settings settings;
        // dir comes from SessionTest, so preview data lands in the session's temporary folder.
        settings.data_dir = dir.path;
        settings.scanner_roots = {layout.root.string()};
        auto version =
            services::assets::register_asset_version(*session, project, models::AssetType::MIX, layout.song.string());
        auto preview = media::preview_file(*session, version, settings);
        // ASSERT macros cannot be used in a function that returns a value. An untouched file that
        // fails the check therefore throws, which gtest reports as a failure of the calling test.
        if (!preview) throw std::runtime_error("the untouched file must be previewable");
        return *preview;
    }
};

// The original entry is renamed aside rather than deleted. It stays on disk under ".old", and only
// its name now leads through the link.
void replace_with_link(const fs::path& at, const fs::path& target) {
    fs::rename(at, at.string() + ".old");
    fs::create_symlink(target, at);
}

TEST_F(PreviewOpenTest, WhatIsSwappedInAfterTheCheckIsNeverOpened) {
    struct Case {
        const char* what;
        std::function<void(const Layout&)> swap;
        const char* expected;
    };
    // A rewrite in place keeps the same file at the same path, so its new bytes are expected.
    // Every structural swap expects "<refused>".
    const Case cases[] = {
        {"nothing swapped", [](const Layout&) {}, "inside"},
        {"the file rewritten in place", [](const Layout& l) { write_file(l.song, "rewritten"); }, "rewritten"},
        {"a folder of the path turned into a link out of the root",
         [](const Layout& l) { replace_with_link(l.album, l.outside / "album"); }, "<refused>"},
        {"the file turned into a link out of the root",
         [](const Layout& l) { replace_with_link(l.song, l.outside / "song.wav"); }, "<refused>"},
        {"the root itself turned into a link", [](const Layout& l) { replace_with_link(l.root, l.outside); },
         "<refused>"},
        {"a folder turned into a link that stays inside the root",
         [](const Layout& l) {
             // The link points back into the allowed root, yet the case expects a refusal. Any
             // link on the path is refused, not just one that leads outside.
             fs::rename(l.album, l.root / "elsewhere");
             fs::create_symlink(l.root / "elsewhere", l.album);
         },
         "<refused>"},
        {"the file turned into a pipe",
         [](const Layout& l) {
             // The song is removed before the pipe or folder is made, because mkfifo and
             // create_directory fail on a name that already exists.
             fs::remove(l.song);
             ASSERT_EQ(::mkfifo(l.song.c_str(), 0600), 0);
         },
         "<refused>"},
        {"the file turned into a folder",
         [](const Layout& l) {
             fs::remove(l.song);
             fs::create_directory(l.song);
         },
         "<refused>"},
    };
    using Opener = audio::UniqueFd (*)(const media::PreviewFile&);
    // Both openers run against every case. A new Layout and a new check are made for each pair, so
    // one swap never carries into the next run.
    const std::pair<const char*, Opener> openers[] = {{"openat2", &media::open_preview_file},
                                                      {"portable", &media::open_preview_file_portable}};
    for (const auto& c : cases) {
        for (const auto& [name, open] : openers) {
            SCOPED_TRACE(std::string(c.what) + " / " + name);
            Layout layout;
            const media::PreviewFile preview = checked(layout);
            c.swap(layout);
            // Opening a FIFO for reading blocks until a writer opens it. The open therefore runs
            // inside testsupport::bounded, given the song's path, instead of being called
            // directly.
            const std::string got =
                testsupport::bounded([&] { return content_of(open(preview)); }, {layout.song.string()});
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST_F(PreviewOpenTest, APreviewThatIsNotBeneathItsRootIsRefused) {
    Layout layout;
    media::PreviewFile preview = checked(layout);
    // The unaltered preview must open first. That way the refusals below come from the altered
    // root and not from a broken setup.
    EXPECT_EQ(content_of(media::open_preview_file(preview)), "inside");
    // The song itself is a file and not a folder, outside is a sibling folder, one root is
    // relative, and one is empty. In none of these is preview.path beneath an absolute root
    // folder.
    for (const fs::path& root : {layout.song, layout.outside, fs::path("relative/root"), fs::path()}) {
        SCOPED_TRACE(root.string());
        media::PreviewFile other = preview;
        other.root = root;
        EXPECT_EQ(content_of(media::open_preview_file(other)), "<refused>");
        EXPECT_EQ(content_of(media::open_preview_file_portable(other)), "<refused>");
    }
    media::PreviewFile dotted = preview;
    // As text, this path starts with the root. Resolving the two ".." steps, though, leaves the
    // root and reaches outside/song.wav, so a prefix test on the text alone would let it through.
    dotted.path = layout.root / "album" / ".." / ".." / "outside" / "song.wav";
    EXPECT_EQ(content_of(media::open_preview_file(dotted)), "<refused>");
    EXPECT_EQ(content_of(media::open_preview_file_portable(dotted)), "<refused>");
}

}  // namespace
}  // namespace corvalane
