#pragma once
// Which registered files may be played or shown in the browser, and which audio and cover image
// a project page shows. A file is previewable only inside an allowed root (configured scanner
// roots, active scanner roots, the project's own folder), never inside the data directory, and
// only as one of the audio or image types below. Nothing is copied, converted or loaded here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/user_file.hpp"
#include "core/settings.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"

namespace corvalane::services::media {

// Lower-case extension (with its dot) and media type.
using MediaTypeTable = std::vector<std::pair<std::string, std::string>>;
extern const MediaTypeTable AUDIO_MEDIA_TYPES;
extern const MediaTypeTable ARTWORK_MEDIA_TYPES;

struct PreviewFile {
    std::filesystem::path path;  // resolved: every link followed
    std::string media_type;
    std::filesystem::path root;  // the resolved allowed root that holds `path`
};

struct ProjectMedia {
    std::optional<models::AssetVersion> audio;
    std::optional<models::AssetVersion> artwork;
};

// The file of the asset version that may be served, or absent. The answer never says why a file
// is refused. Uses the process settings.
std::optional<PreviewFile> preview_file(db::Session& session, const models::AssetVersion& version);
// The same with explicit settings (scanner_roots and data_dir are read).
std::optional<PreviewFile> preview_file(db::Session& session, const models::AssetVersion& version,
                                        const config::Settings& settings);

// The preview's file opened for reading, or an empty descriptor when it is refused or cannot be
// opened. The file is opened beneath the descriptor of its allowed root and through no link at
// all (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, the root itself opened by its resolved
// path through no link), without blocking, and must be a regular file. So a folder or file of the
// checked path that was swapped for a link since preview_file looked at it is never followed out
// of the root. Where the kernel has no openat2, open_preview_file_portable is used.
audio::UniqueFd open_preview_file(const PreviewFile& preview);
// The same without openat2: from the file-system root, each folder of the path is opened
// relative to the one before with O_NOFOLLOW | O_DIRECTORY, then the file with O_NOFOLLOW.
audio::UniqueFd open_preview_file_portable(const PreviewFile& preview);

// The audio (master pointer, mix pointer, then the current versions newest first) and the cover
// image (artwork pointer, then the current versions) of the project that can be previewed.
ProjectMedia project_media(db::Session& session, const models::Project& project);
ProjectMedia project_media(db::Session& session, const models::Project& project, const config::Settings& settings);

}  // namespace corvalane::services::media
