/*
 * Turns user-entered folder and destination text into paths in normal form, refusing names that
 * any platform would read in an ambiguous way, and guards folder creation against links and
 * swapped folders. Components come from split_components and are checked by is_unsafe through
 * validate_components; absolute_local_path and relative_destination are the two entry points for
 * text. The folder functions share a FolderRecord. record_ancestors fills it with the existing
 * chain from the root, create_directories extends it one new folder at a time, and
 * check_directories compares every entry's device and inode again before each creation. Identities
 * come from lstat, taken after assert_no_links, so a link anywhere on the way is refused.
 */
#include "services/delivery_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errors.hpp"
#include "core/no_clobber.hpp"
#include "core/text.hpp"

namespace corvalane::services::delivery::paths {

namespace {

using no_clobber::FileSystemError;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a "/"-separated text, empty and "." parts dropped.
std::vector<std::string> split_components(std::string_view text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // The loop runs while pos <= size so the part after the last '/' is read too; "/a//./b/"
    // yields {"a","b"}, while ".." is kept so that is_unsafe can refuse it.
    while (pos <= text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(pos, end - pos);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        pos = end + 1;
    }
    return parts;
}

// Checks a single component; ".." is refused here rather than resolved against its parent.
bool is_unsafe(std::string_view c) {
    if (c.empty() || c == "." || c == "..") return true;
    if (c.back() == ' ' || c.back() == '.') return true;
    for (unsigned char ch : c)
        if (ch < 32 || ch == '"' || ch == '<' || ch == '>' || ch == ':' || ch == '|' || ch == '?' || ch == '*')
            return true;
    // The stem stops at the first dot, so "con.txt" and "CON.tar.gz" both give "CON".
    const std::string stem = text::to_upper_ascii(c.substr(0, c.find('.')));
    if (stem == "AUX" || stem == "CON" || stem == "NUL" || stem == "PRN") return true;
    // Only the exact remainder after COM or LPT is compared: "COM1" and "lpt9.log" are refused,
    // while "COM", "COM0" and "COM10" pass because their remainders are not in the list.
    if (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) {
        const std::string_view digit = std::string_view(stem).substr(3);
        static constexpr std::string_view NUMBERED[] = {"1", "2", "3", "4",        "5",        "6",
                                                        "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
        return std::find(std::begin(NUMBERED), std::end(NUMBERED), digit) != std::end(NUMBERED);
    }
    return false;
}

// The status of the path without following a link; false when nothing is there.
bool status_of(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) == 0) return true;
    // A missing entry, or a file where a folder was expected on the way, counts as absent; any
    // other failure, such as EACCES, is raised with the path.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw FileSystemError::at(errno, path);
}

FolderIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_recorded(const FolderRecord& folders, const std::string& path) {
    return std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == path; });
}

}  // namespace

void validate_components(const std::vector<std::string>& components) {
    for (const auto& c : components)
        if (is_unsafe(c)) throw ValueError(UNSAFE_NAME);
}

std::string absolute_local_path(std::string_view text) {
    // A second leading separator makes a network share or device path when read as a Windows
    // path ("\\server\share", "\\?\C:\x"), so "//x" is refused on every platform.
    if (text.empty() || text[0] != '/' || (text.size() > 1 && is_separator(text[1])))
        throw ValueError(NOT_ABSOLUTE_LOCAL);
    // Only a single leading "/" gets here; "/a/./b//" gives {"a","b"} and then "/a/b".
    const std::vector<std::string> parts = split_components(text);
    validate_components(parts);
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // With no components the result is the root, so "/./" gives "/".
    return out.empty() ? "/" : out;
}

std::vector<std::string> relative_destination(std::string_view text) {
    // Read as a Windows path: a drive ("C:", any character before the colon) or a root.
    if ((!text.empty() && is_separator(text[0])) || (text.size() > 1 && text[1] == ':')) throw ValueError(NOT_RELATIVE);
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<std::string> parts = split_components(slashed);
    // Text made only of separators and dots, such as "./", has no components left.
    if (parts.empty()) throw ValueError(NOT_RELATIVE);
    validate_components(parts);
    // Only the first component is compared, so "Manifest.JSON" is refused but "sub/manifest.json"
    // is not.
    if (casefold(parts.front()) == "manifest.json") throw ValueError(MANIFEST_RESERVED);
    return parts;
}

std::string casefold(std::string_view text) { return text::to_lower_ascii(text); }

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a"; "/a", "/" and text without any slash give "/".
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

void assert_no_links(const std::string& path) {
    std::string at = path;
    // Walks from the path itself up to the root. Parts that do not exist yet are skipped, so a
    // path that is still to be created can be checked.
    for (;;) {
        struct stat st {};
        if (status_of(at, st) && S_ISLNK(st.st_mode)) throw ValueError(THROUGH_LINK);
        if (at == "/" || at.empty()) break;
        at = parent_of(at);
    }
}

FolderIdentity directory_identity(const std::string& path) {
    assert_no_links(path);
    struct stat st {};
    // lstat runs again after the link check, so a missing folder raises the system error here
    // instead of returning.
    if (::lstat(path.c_str(), &st) != 0) throw FileSystemError::at(errno, path);
    if (!S_ISDIR(st.st_mode)) throw ValueError(NOT_A_FOLDER);
    return identity_of(st);
}

void check_directories(const FolderRecord& folders) {
    for (const auto& [path, identity] : folders)
        if (directory_identity(path) != identity) throw ValueError(FOLDER_CHANGED);
}

void record_ancestors(const std::string& path, FolderRecord& folders) {
    std::vector<std::string> above;
    // For "/a/b/c" this collects "/a/b", "/a" and "/", which are then visited from the root down.
    for (std::string at = path; at != "/";) {
        at = parent_of(at);
        above.push_back(at);
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        struct stat st {};
        // Stops at the first missing folder so that only an unbroken chain from the root is
        // recorded.
        if (!status_of(*it, st)) break;
        folders.emplace_back(*it, directory_identity(*it));
    }
    // Tests the whole record, so entries present on entry also count; a path of "/" adds nothing.
    if (folders.empty()) throw ValueError(DRIVE_UNAVAILABLE);
}

void create_directories(const std::string& target, FolderRecord& folders) {
    std::vector<std::string> missing;
    // Walks up until a recorded folder: with "/" and "/data" recorded, target "/data/out/x"
    // collects "/data/out/x" and "/data/out", and "/data/out" is created first.
    for (std::string at = target; !is_recorded(folders, at); at = parent_of(at)) {
        if (at == "/") throw ValueError(DRIVE_UNAVAILABLE);
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Every recorded identity, including folders made in earlier rounds, is compared before
        // each mkdir, so a folder swapped after it was recorded stops creation beneath it.
        check_directories(folders);
        // mkdir fails with EEXIST when something has appeared at that name, and that error is
        // raised rather than reusing the entry.
        if (::mkdir(it->c_str(), 0777) != 0) throw FileSystemError::at(errno, *it);
        // Recording the new folder lets the next round check it and build inside it.
        folders.emplace_back(*it, directory_identity(*it));
    }
}

}  // namespace corvalane::services::delivery::paths
