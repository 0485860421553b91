#pragma once
// The path rules of a delivery export: names that are safe on every platform, absolute local
// output folders, relative destinations, no links on the way, and folder identities that show a
// folder replaced while the export runs. Paths here are absolute and in normal form: "/" then
// the components joined by "/", with no empty, "." or trailing parts.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalane::services::delivery::paths {

inline constexpr const char* UNSAFE_NAME = "Delivery paths contain an unsafe or ambiguous filename.";
inline constexpr const char* NOT_ABSOLUTE_LOCAL = "Delivery paths must be absolute paths on a local drive.";
inline constexpr const char* NOT_RELATIVE = "Every delivery destination must be a relative file path.";
inline constexpr const char* MANIFEST_RESERVED = "manifest.json is reserved for the delivery manifest.";
inline constexpr const char* THROUGH_LINK = "Delivery paths cannot pass through symlinks or junctions.";
inline constexpr const char* NOT_A_FOLDER = "A delivery parent path is not a directory.";
inline constexpr const char* FOLDER_CHANGED = "A delivery directory changed during export. Choose a new folder.";
inline constexpr const char* DRIVE_UNAVAILABLE = "The delivery drive is unavailable.";

// A folder's identity: the device and file numbers the file system reports.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// Every folder whose identity was recorded, in the order recorded.
using FolderRecord = std::vector<std::pair<std::string, FolderIdentity>>;

// Refuses (ValueError UNSAFE_NAME) a component that is empty, "." or ".."; ends with a space or a
// dot; holds a control character, a double quote or one of < > : | ? *; or whose stem (up to the
// first dot, in capitals) is a reserved device name of Windows: AUX, CON, NUL, PRN, COM1 to COM9
// and LPT1 to LPT9 (superscript 1, 2 and 3 included). The same names are refused everywhere.
void validate_components(const std::vector<std::string>& components);

// The text as an absolute local path in normal form: a leading "/", no network or device path
// (a second leading "/" or "\"), every component safe. Otherwise ValueError NOT_ABSOLUTE_LOCAL or
// UNSAFE_NAME.
std::string absolute_local_path(std::string_view text);

// The components of a stored destination: no drive and no root read as a Windows path, "\" read
// as "/", at least one component, every component safe, and the first not "manifest.json" in any
// letter case. Otherwise ValueError NOT_RELATIVE, UNSAFE_NAME or MANIFEST_RESERVED.
std::vector<std::string> relative_destination(std::string_view text);

// Lower case for comparing names as a case-insensitive file system would.
std::string casefold(std::string_view text);

// The folder holding the path ("/" for "/a" and for "/").
std::string parent_of(const std::string& path);

// Refuses (ValueError THROUGH_LINK) a link at the path or at any existing folder above it.
void assert_no_links(const std::string& path);

// The folder's identity after assert_no_links; ValueError NOT_A_FOLDER for anything else, the
// system's error (ENOENT) when nothing is there.
FolderIdentity directory_identity(const std::string& path);

// Takes every recorded folder's identity again: a difference raises ValueError FOLDER_CHANGED, a
// folder that vanished the system's not-found error.
void check_directories(const FolderRecord& folders);

// Records the identity of every existing folder above `path`, from the root down; ValueError
// DRIVE_UNAVAILABLE when none exists.
void record_ancestors(const std::string& path, FolderRecord& folders);

// Creates the target folder and its missing parents up to a recorded folder (ValueError
// DRIVE_UNAVAILABLE when there is none), each with create-new semantics after the identity check
// (an existing folder fails with EEXIST), and records each new folder's identity.
void create_directories(const std::string& target, FolderRecord& folders);

}  // namespace corvalane::services::delivery::paths
