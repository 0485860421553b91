// The media preview: registered audio and artwork streamed read-only from the user's own folders,
// with byte ranges so that players can seek.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "services/media.hpp"
#include "web/byte_range.hpp"
#include "web/content_disposition.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

constexpr const char* PREVIEW_UNAVAILABLE = "Preview unavailable.";

void stream_file(Request& req, const services::media::PreviewFile& preview) {
    // Opened beneath its allowed root through no link, so that nothing swapped into the path
    // since the check can lead outside the roots.
    auto opened = services::media::open_preview_file(preview);
    if (!opened) throw HttpError(404, PREVIEW_UNAVAILABLE);
    const int fd = opened.get();
    // Owns the descriptor until the server takes it.
    FileBody file(opened.release(), 0, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) throw HttpError(404, PREVIEW_UNAVAILABLE);
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    req.set_header("Content-Disposition", content_disposition("inline", preview.path.filename().string(), "preview"));
    req.set_header("Cache-Control", "private, no-store");
    req.set_header("X-Content-Type-Options", "nosniff");
    req.set_header("Accept-Ranges", "bytes");

    // One range at most; a header with several, or a validator to compare (there is none), gets
    // the whole file.
    std::optional<std::string> range_header = req.header("Range");
    if (req.header("If-Range")) range_header.reset();

    uint64_t first = 0;
    uint64_t length = size;
    int status = 200;
    if (range_header) {
        ByteRange range;
        switch (parse_byte_range(*range_header, size, range)) {
            case RangeParse::Unsatisfiable:
                req.set_header("Content-Range", "bytes */" + std::to_string(size));
                send_text(req, "", preview.media_type, 416);
                return;
            case RangeParse::Satisfiable:
                first = range.first;
                length = range.last - range.first + 1;
                status = 206;
                req.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(size));
                break;
            case RangeParse::Ignored:
                break;
        }
    }
    if (length == 0) {
        send_text(req, "", preview.media_type, status);
        return;
    }
    // Sent by the server straight from the descriptor, from the range's first byte.
    send_file(req, FileBody(file.release(), first, length), preview.media_type, status);
}

}  // namespace

void register_media_routes(Router& router) {
    router.group({.nav = "projects"}).get("/asset-versions/{version_id}/preview", [](Request& req) {
        const std::string& raw_id = req.param("version_id");
        auto version_id = Uuid::parse(raw_id);
        if (!version_id) {
            nlohmann::json failure = {
                {"type", "uuid_parsing"},
                {"loc", nlohmann::json::array({"path", "version_id"})},
                {"msg", "Input should be a valid UUID."},
                {"input", raw_id},
            };
            send_json(req, {{"detail", nlohmann::json::array({failure})}}, 422);
            return;
        }
        auto version = db::get<models::AssetVersion>(req.session(), *version_id);
        if (!version) throw HttpError(404, PREVIEW_UNAVAILABLE);
        auto preview = services::media::preview_file(req.session(), *version, *req.settings());
        if (!preview) throw HttpError(404, PREVIEW_UNAVAILABLE);
        stream_file(req, *preview);
    },
    // The file is opened on the user's own drive, which may be slow to wake.
    Intent::READ, Runs::ON_WORKER);
}

}  // namespace corvalane::web::routes
