/*
 * Checks resolve_within_allowed_roots on a temporary tree with symlinks. A candidate and its roots
 * are resolved physically: links are followed and a dot-dot applies to where a link led. The
 * resolved path is returned when it lies in some root; otherwise a PathSecurityError names the
 * resolved path. The cases cover missing file tails, roots that do not exist yet, looping links,
 * empty roots and paths relative to the working directory.
 */
#include "security/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace sec = corvalane::security;

namespace {

// A temporary tree:
//   music/a.wav  music/sub/  music2/b.wav  elsewhere/c.wav
//   music/out -> elsewhere   music/to_music2 -> music2   music/loop1 <-> music/loop2
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Expected strings are built from the canonical base, so they match the resolved form even
        // when the temporary directory's own path contains links.
        base = fs::canonical(dir.path);
        fs::create_directories(base / "music" / "sub");
        fs::create_directories(base / "music2");
        fs::create_directories(base / "elsewhere");
        std::ofstream(base / "music" / "a.wav") << "x";
        std::ofstream(base / "music2" / "b.wav") << "x";
        std::ofstream(base / "elsewhere" / "c.wav") << "x";
        fs::create_directory_symlink(base / "elsewhere", base / "music" / "out");
        // A relative link target is read from the link's own directory, so music/to_music2 leads
        // to base/music2.
        fs::create_directory_symlink("../music2", base / "music" / "to_music2");
        // Two links pointing at each other can never be resolved; they serve both as a refused
        // candidate and as a root to be skipped.
        fs::create_symlink("loop2", base / "music" / "loop1");
        fs::create_symlink("loop1", base / "music" / "loop2");
    }

    // Callers pass the resolved path here, not the candidate, because that is what the message
    // names.
    std::string outside_message(const fs::path& p) {
        return "Path '" + p.string() + "' is outside all approved scanner roots.";
    }

    testsupport::TempDir dir;
    fs::path base;
};

// Runs the check and returns the resolved path, or the error message prefixed with "!".
std::string check(const fs::path& candidate, const std::vector<fs::path>& roots) {
    try {
        return sec::resolve_within_allowed_roots(candidate, roots).string();
    } catch (const corvalane::PathSecurityError& e) {
        return std::string("!") + e.what();
    }
}

TEST_F(PathsTest, ContainmentCases) {
    const fs::path music = base / "music";
    const fs::path music2 = base / "music2";
    const struct {
        const char* name;
        fs::path candidate;
        std::vector<fs::path> roots;
        std::string expected;
    } cases[] = {
        {"inside", music / "a.wav", {music}, (music / "a.wav").string()},
        {"equal to root", music, {music}, music.string()},
        {"root with trailing slash and dots",
         music / "sub" / "." / ".." / "a.wav",
         {base / "music/./"},
         (music / "a.wav").string()},
        {"missing file inside", music / "new" / "x.wav", {music}, (music / "new" / "x.wav").string()},
        {"dot-dot out",
         music / ".." / "elsewhere" / "c.wav",
         {music},
         "!" + outside_message(base / "elsewhere" / "c.wav")},
        {"sibling with common prefix", music2 / "b.wav", {music}, "!" + outside_message(music2 / "b.wav")},
        {"link out of root", music / "out" / "c.wav", {music}, "!" + outside_message(base / "elsewhere" / "c.wav")},
        {"link into another root", music / "to_music2" / "b.wav", {music, music2}, (music2 / "b.wav").string()},
        {"dot-dot after a link is physical",
         music / "out" / ".." / "music2" / "b.wav",
         {music2},
         (music2 / "b.wav").string()},
        {"nonexistent root still contains",
         base / "future" / "x.wav",
         {base / "future"},
         (base / "future" / "x.wav").string()},
        {"looping root skipped", music / "a.wav", {music / "loop1", music}, (music / "a.wav").string()},
        {"empty roots", music / "a.wav", {}, "!No scanner roots are configured."},
    };
    // Any root that cannot be resolved, such as the looping one, is passed over while the others
    // still match, and an empty root list gets its own message.
    for (const auto& c : cases) EXPECT_EQ(check(c.candidate, c.roots), c.expected) << c.name;
}

TEST_F(PathsTest, LinkLoopIsRefused) {
    // A loop inside the candidate gives a resolution error, not the outside-roots message.
    const std::string got = check(base / "music" / "loop1" / "x.wav", {base / "music"});
    EXPECT_TRUE(got.starts_with("!Could not resolve path: ")) << got;
    EXPECT_NE(got.find("symbolic links"), std::string::npos) << got;
}

TEST_F(PathsTest, RelativePathsResolveAgainstWorkingDirectory) {
    // The working directory is restored before the expectations run, so later tests start where
    // they expect.
    const fs::path saved = fs::current_path();
    fs::current_path(base / "music");
    // The root "." is music, so sub/../a.wav resolves to music/a.wav.
    const std::string inside = check("sub/../a.wav", {"."});
    // The refusal names the absolute resolved path, not the relative candidate.
    const std::string outside = check("../music2/b.wav", {"../music"});
    // An absolute candidate is checked against a relative root, which resolves to base/music2.
    const std::string via_relative_root = check(base / "music2" / "b.wav", {"../music2"});
    fs::current_path(saved);
    EXPECT_EQ(inside, (base / "music" / "a.wav").string());
    EXPECT_EQ(outside, "!" + outside_message(base / "music2" / "b.wav"));
    EXPECT_EQ(via_relative_root, (base / "music2" / "b.wav").string());
}

}  // namespace
