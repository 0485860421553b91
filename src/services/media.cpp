/*
 * Decides whether an asset version's file may be previewed, and opens that file without following
 * any link out of its root. make_context gathers the allowed roots (configured, active scanner
 * roots oldest first, the project's folder) and the resolved data directory once per project.
 * check_file then applies every test to one path and yields a PreviewFile with the resolved path,
 * its media type and the root that holds it. open_preview_file re-opens that resolved path by
 * descriptor beneath its root, falling back to open_preview_file_portable. project_media checks
 * each candidate version at most once, caching the answers by version id.
 */
#include "services/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdint>
#include <exception>
#include <unordered_map>

#include "db/orm.hpp"
#include "models/scanner.hpp"
#include "security/paths.hpp"
#include "security/primitives.hpp"

namespace fs = std::filesystem;

namespace corvalane::services::media {

// Keys are lower case with their dot, the same form lower_extension returns; ".aif" and ".aiff"
// share one type.
const MediaTypeTable AUDIO_MEDIA_TYPES = {
    {".wav", "audio/wav"}, {".mp3", "audio/mpeg"},  {".flac", "audio/flac"}, {".ogg", "audio/ogg"},
    {".m4a", "audio/mp4"}, {".aiff", "audio/aiff"}, {".aif", "audio/aiff"},
};

// Consulted only for ARTWORK assets in check_file, so an image file registered on an audio asset
// gets no type.
const MediaTypeTable ARTWORK_MEDIA_TYPES = {
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
};

namespace {

using models::Asset;
using models::AssetType;
using models::AssetVersion;
using models::Project;

// What every candidate of one project is checked against.
struct PreviewContext {
    std::vector<fs::path> roots;  // absolute roots only
    fs::path data_dir;            // resolved
    // False when resolve_path threw or gave an empty path; check_file then refuses every file.
    bool data_dir_known = false;
};

// Built once on first use, audio extensions first, then artwork. check_file uses it as the
// allow-list before touching the file system, so an image extension passes that step even for an
// audio asset and is refused later by the type lookup.
const std::vector<std::string>& previewable_extensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& [ext, type] : AUDIO_MEDIA_TYPES) out.push_back(ext);
        for (const auto& [ext, type] : ARTWORK_MEDIA_TYPES) out.push_back(ext);
        return out;
    }();
    return list;
}

// The lower-cased last extension of the final component with its dot ("" when there is none,
// or when the only dot opens or ends the name).
std::string lower_extension(const fs::path& path) {
    // Only the final component is examined, so a dot in a folder name never counts. Example:
    // "Mix.v2.FLAC" gives ".FLAC" from the last dot, lowered to ".flac".
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    std::string ext = name.substr(dot);
    // ASCII-only lowering, independent of the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Linear scan of a table of a few entries; the first matching extension wins.
std::optional<std::string> lookup(const MediaTypeTable& table, const std::string& ext) {
    for (const auto& [e, type] : table)
        if (e == ext) return type;
    return std::nullopt;
}

// True when `path` equals `root` or lies beneath it, component by component.
bool is_within(const fs::path& path, const fs::path& root) {
    // Empty components are skipped on both sides, so a root with a trailing separator still
    // matches. Comparison is by whole component: "/database/x" is not within "/data". A path equal
    // to the root is within it; a path shorter than the root runs out first and is not.
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri) {
        if (ri->empty()) continue;
        while (pi != path.end() && pi->empty()) ++pi;
        if (pi == path.end() || *pi != *ri) return false;
        ++pi;
    }
    return true;
}

// Absolute, and no component after the drive or root holds ":".
bool has_plain_absolute_form(const fs::path& path) {
    // relative_path drops the root name and root directory, so a drive such as "C:" is accepted
    // while a colon in any later component refuses the path.
    if (!path.is_absolute()) return false;
    for (const auto& part : path.relative_path()) {
        if (part.native().find(':') != fs::path::string_type::npos) return false;
    }
    return true;
}

PreviewContext make_context(db::Session& session, const Project& project, const config::Settings& settings) {
    // Duplicates across the three sources are not removed.
    std::vector<std::string> roots = settings.scanner_roots;
    for (const auto& root : db::select<models::ScannerRoot>(session, "WHERE is_active = ? ORDER BY created_at", true))
        roots.push_back(root.path);
    if (project.project_root_path) roots.push_back(*project.project_root_path);

    PreviewContext ctx;
    for (const auto& root : roots) {
        // An empty root or one with an embedded NUL is skipped on its own, so one bad entry does
        // not disable the others; relative roots are dropped just below.
        if (root.empty() || root.find('\0') != std::string::npos) continue;
        fs::path p(root);
        if (p.is_absolute()) ctx.roots.push_back(std::move(p));
    }
    // A data directory that cannot be resolved does not throw; it leaves data_dir_known false,
    // which makes check_file refuse every file.
    try {
        ctx.data_dir = security::resolve_path(settings.data_dir);
        ctx.data_dir_known = !ctx.data_dir.empty();
    } catch (const std::exception&) {
        ctx.data_dir_known = false;
    }
    return ctx;
}

// Cheap textual checks run first, then containment (which resolves links), the data-directory
// exclusion on the resolved path, and a stat. Any exception becomes absent, so a caller learns
// only yes or no.
std::optional<PreviewFile> check_file(const std::string& full_path, AssetType asset_type, const PreviewContext& ctx) {
    try {
        // A NUL would cut the path short at the system-call boundary, so such text is refused
        // before it becomes a path.
        if (full_path.empty() || full_path.find('\0') != std::string::npos) return std::nullopt;
        const fs::path path(full_path);
        if (!has_plain_absolute_form(path)) return std::nullopt;
        // The allow-list is checked on the path as given, while the media type below comes from
        // the resolved path: a link named ".mp3" that points at a ".txt" passes here but gets no
        // type.
        if (!security::is_allowed_extension(full_path, previewable_extensions())) return std::nullopt;
        if (ctx.roots.empty()) return std::nullopt;
        // Containment is decided here, and the data-directory test below uses the resolved path,
        // so a link that leads into the data directory is caught.
        const security::ContainedPath contained = security::locate_within_allowed_roots(path, ctx.roots);
        const fs::path& resolved = contained.path;
        // Without a known data directory nothing can be shown to lie outside it.
        if (!ctx.data_dir_known || is_within(resolved, ctx.data_dir)) return std::nullopt;
        std::error_code ec;
        const fs::file_status st = fs::status(resolved, ec);
        // fs::status follows links; folders, devices and FIFOs are refused, and so is an error
        // such as a file that has gone.
        if (ec || !fs::is_regular_file(st)) return std::nullopt;
        const std::string ext = lower_extension(resolved);
        std::optional<std::string> type = lookup(AUDIO_MEDIA_TYPES, ext);
        // Audio types are tried for every asset type, so an artwork asset accepts audio and image
        // files.
        if (!type && asset_type == AssetType::ARTWORK) type = lookup(ARTWORK_MEDIA_TYPES, ext);
        if (!type) return std::nullopt;
        return PreviewFile{resolved, *type, contained.root};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// rfind from position 0 can only match at the start.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// O_NONBLOCK keeps an open of a FIFO swapped in after the check from hanging, and
// regular_file_only then rejects it; O_NOCTTY keeps a terminal from becoming the controlling
// terminal.
constexpr int PREVIEW_OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#ifdef O_PATH
// O_PATH gives a descriptor usable as an openat base without read permission on the folder;
// without it folders are opened read-only.
constexpr int FOLDER_OPEN_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The plain names of a path after its root ("/" and the names below it), or absent when one of
// them is empty, "." or "..".
std::optional<std::vector<std::string>> names_of(const fs::path& path) {
    // Example: "/music/a/b.wav" gives {"music", "a", "b.wav"}; "/" gives an empty list.
    std::vector<std::string> names;
    for (const auto& part : path.relative_path()) {
        std::string name = part.string();
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        names.push_back(std::move(name));
    }
    return names;
}

// The names of the preview's path below its root; absent unless it lies strictly beneath it.
std::optional<std::vector<std::string>> names_beneath_root(const PreviewFile& preview) {
    if (!preview.root.is_absolute() || !preview.path.is_absolute()) return std::nullopt;
    // lexically_relative works on text only: a path outside the root gives a leading "..", and a
    // path equal to the root gives ".", and names_of refuses both. Example: root "/m", path
    // "/m/x/y.wav" gives "x/y.wav".
    const fs::path relative = preview.path.lexically_relative(preview.root);
    if (relative.empty() || relative.is_absolute()) return std::nullopt;
    // The leading "/" lets names_of walk the components through relative_path.
    auto names = names_of(fs::path("/") / relative);
    if (!names || names->empty()) return std::nullopt;
    return names;
}

// The stat is of the open descriptor, so it describes the very file that will be read, not
// whatever the path names now.
audio::UniqueFd regular_file_only(audio::UniqueFd fd) {
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return fd;
}

#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
// open_how is zeroed first, so its mode stays zero, as openat2 requires without O_CREAT. Returns
// -1 with errno set on failure.
int openat2_fd(int dir_fd, const std::string& path, uint64_t flags, uint64_t resolve) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how));
}
#endif

}  // namespace

std::optional<PreviewFile> preview_file(db::Session& session, const AssetVersion& version,
                                        const config::Settings& settings) {
    // A missing asset or project refuses the version; the project supplies its own folder as a
    // root.
    auto asset = db::get<Asset>(session, version.asset_id);
    if (!asset) return std::nullopt;
    auto project = db::get<Project>(session, asset->project_id);
    if (!project) return std::nullopt;
    // Each call builds a fresh context, reading the active scanner roots from the database again.
    return check_file(version.full_path, asset->asset_type, make_context(session, *project, settings));
}

std::optional<PreviewFile> preview_file(db::Session& session, const AssetVersion& version) {
    return preview_file(session, version, *config::get_settings());
}

audio::UniqueFd open_preview_file(const PreviewFile& preview) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    // Rebuilt from the checked names so no "." or ".." reaches openat2; {"x", "y.wav"} becomes
    // "x/y.wav".
    const auto names = names_beneath_root(preview);
    if (!names) return {};
    std::string relative;
    for (const auto& name : *names) relative += (relative.empty() ? "" : "/") + name;
    audio::UniqueFd root(
        openat2_fd(AT_FDCWD, preview.root.string(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS));
    if (!root) {
        // No openat2 in this kernel, or a sandbox that forbids it.
        if (errno == ENOSYS || errno == EPERM) return open_preview_file_portable(preview);
        return {};
    }
    return regular_file_only(
        audio::UniqueFd(openat2_fd(root.get(), relative, PREVIEW_OPEN_FLAGS, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)));
#else
    return open_preview_file_portable(preview);
#endif
}

audio::UniqueFd open_preview_file_portable(const PreviewFile& preview) {
    // Walks down from "/" one name at a time: the root's names, then every name below the root
    // except the last, which is the file.
    const auto below = names_beneath_root(preview);
    const auto root_names = names_of(preview.root);
    if (!below || !root_names) return {};
    std::vector<std::string> folders = *root_names;
    // end() - 1 is valid because names_beneath_root never returns an empty list. Example: root
    // "/m", path "/m/x/y.wav" gives folders {"m", "x"}, then "y.wav" is opened in "x".
    folders.insert(folders.end(), below->begin(), below->end() - 1);
    audio::UniqueFd dir(::open("/", FOLDER_OPEN_FLAGS));
    for (const auto& name : folders) {
        // A failed open at any step leaves dir empty, and this check stops the walk before an
        // invalid descriptor is used as a base.
        if (!dir) return {};
        // O_NOFOLLOW applies to the root's own names too, so a root reached through a link is
        // refused here.
        dir.reset(::openat(dir.get(), name.c_str(), FOLDER_OPEN_FLAGS | O_NOFOLLOW));
    }
    if (!dir) return {};
    return regular_file_only(
        audio::UniqueFd(::openat(dir.get(), below->back().c_str(), PREVIEW_OPEN_FLAGS | O_NOFOLLOW)));
}

// The project's assets are read first; a project with none returns empty media without further
// queries.
ProjectMedia project_media(db::Session& session, const Project& project, const config::Settings& settings) {
    ProjectMedia media;
    // Asset id to type, so each version is checked against the right tables; versions whose asset
    // is not in this map are never previewable.
    std::unordered_map<Uuid, AssetType> asset_types;
    for (const auto& asset : db::select<Asset>(session, "WHERE project_id = ?", project.id))
        asset_types.emplace(asset.id, asset.asset_type);
    if (asset_types.empty()) return media;

    // Current versions and the three pointers, restricted to this project's slots (a pointer to
    // another project's version is thereby ignored).
    const std::vector<AssetVersion> versions =
        db::select<AssetVersion>(session,
                                 "WHERE asset_id IN (SELECT id FROM assets WHERE project_id = ?)"
                                 " AND (is_current = 1 OR id = ? OR id = ? OR id = ?)"
                                 " ORDER BY created_at DESC, version_number DESC",
                                 project.id, project.current_master_asset_version_id,
                                 project.current_mix_asset_version_id, project.artwork_asset_version_id);
    if (versions.empty()) return media;

    // Built once and shared by every candidate of the project.
    const PreviewContext ctx = make_context(session, project, settings);
    // Keyed by version id and holding refusals too, so a version that is both a pointer and
    // current is checked once.
    std::unordered_map<Uuid, std::optional<PreviewFile>> checked;
    // The returned reference stays valid across later emplace calls, because unordered_map never
    // moves its elements on rehash.
    auto preview_of = [&](const AssetVersion& v) -> const std::optional<PreviewFile>& {
        auto it = checked.find(v.id);
        if (it == checked.end()) {
            auto type = asset_types.find(v.asset_id);
            std::optional<PreviewFile> result;
            if (type != asset_types.end()) result = check_file(v.full_path, type->second, ctx);
            it = checked.emplace(v.id, std::move(result)).first;
        }
        return it->second;
    };
    // Only versions loaded by the query are found, so a pointer outside the project gives null.
    auto find_version = [&](const std::optional<Uuid>& id) -> const AssetVersion* {
        if (!id) return nullptr;
        for (const auto& v : versions)
            if (v.id == *id) return &v;
        return nullptr;
    };
    // pointers is taken by value, so each call appends the current versions to its own copy:
    // explicit pointers first, then current versions newest first, higher version number breaking
    // ties.
    auto first_with = [&](std::vector<const AssetVersion*> pointers,
                          std::string_view prefix) -> std::optional<AssetVersion> {
        for (const auto& v : versions)
            if (v.is_current) pointers.push_back(&v);
        for (const AssetVersion* v : pointers) {
            if (!v) continue;
            const auto& preview = preview_of(*v);
            // A version qualifies by its file's media type, not its asset type: an artwork asset
            // whose file is ".wav" gets "audio/wav" and can fill the audio slot.
            if (preview && starts_with(preview->media_type, prefix)) return *v;
        }
        return std::nullopt;
    };

    // Example: a master pointer whose file is refused and a previewable mix pointer make the mix
    // version the audio.
    media.audio = first_with(
        {find_version(project.current_master_asset_version_id), find_version(project.current_mix_asset_version_id)},
        "audio/");
    media.artwork = first_with({find_version(project.artwork_asset_version_id)}, "image/");
    return media;
}

ProjectMedia project_media(db::Session& session, const Project& project) {
    return project_media(session, project, *config::get_settings());
}

}  // namespace corvalane::services::media
