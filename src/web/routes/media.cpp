// The media preview: registered audio and artwork streamed read-only from the user's own folders,
// with byte ranges so that players can seek.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "models/assets.hpp"
#include "services/media.hpp"
#include "web/byte_range.hpp"
#include "web/deps.hpp"
#include "web/routes/registry.hpp"

namespace corvalane::web::routes {

namespace {

constexpr const char* PREVIEW_UNAVAILABLE = "Preview unavailable.";
// Bytes read from the file per write to the socket.
constexpr size_t CHUNK_BYTES = 256 * 1024;

// "inline" with the name twice: a plain ASCII fallback in quotes, and the exact name in the
// UTF-8 extended form. No character of the name can end the header or the quoted string.
std::string content_disposition_inline(const std::string& name) {
    std::string fallback;
    std::string encoded;
    static const char* HEX = "0123456789ABCDEF";
    for (unsigned char c : name) {
        const bool plain = (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '%');
        fallback += plain ? static_cast<char>(c) : '_';
        const bool attr_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
                               c == '#' || c == '$' || c == '&' || c == '+' || c == '-' || c == '.' || c == '^' ||
                               c == '_' || c == '`' || c == '|' || c == '~';
        if (attr_char) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 15];
        }
    }
    if (fallback.empty()) fallback = "preview";
    return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// An open file descriptor, closed when the last holder lets go.
struct OpenFile {
    int fd = -1;
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

void stream_file(Request& req, const services::media::PreviewFile& preview) {
    // Opened beneath its allowed root through no link, so that nothing swapped into the path
    // since the check can lead outside the roots.
    auto opened = services::media::open_preview_file(preview);
    if (!opened) throw HttpError(404, PREVIEW_UNAVAILABLE);
    const int fd = opened.release();
    auto file = std::make_shared<OpenFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) throw HttpError(404, PREVIEW_UNAVAILABLE);
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    auto& res = req.res;
    res.set_header("Content-Disposition", content_disposition_inline(preview.path.filename().string()));
    res.set_header("Cache-Control", "private, no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Accept-Ranges", "bytes");

    // Ranges are answered here, never by the server library, whose own handling does not check
    // them against the length.
    std::optional<std::string> range_header = req.header("Range");
    const_cast<httplib::Request&>(req.raw).ranges.clear();
    if (req.header("If-Range")) range_header.reset();  // no validators to compare: send it all

    uint64_t first = 0;
    uint64_t length = size;
    if (range_header) {
        ByteRange range;
        switch (parse_byte_range(*range_header, size, range)) {
            case RangeParse::Unsatisfiable:
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", preview.media_type.c_str());
                return;
            case RangeParse::Satisfiable:
                first = range.first;
                length = range.last - range.first + 1;
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(size));
                break;
            case RangeParse::Ignored:
                break;
        }
    }
    if (res.status != 206) res.status = 200;
    if (length == 0) {
        res.set_content("", preview.media_type.c_str());
        return;
    }

    auto buffer = std::make_shared<std::vector<char>>(std::min<uint64_t>(CHUNK_BYTES, length));
    res.set_content_provider(static_cast<size_t>(length), preview.media_type,
                             [file, buffer, first](size_t offset, size_t remaining, httplib::DataSink& sink) {
                                 const size_t want = std::min(remaining, buffer->size());
                                 ssize_t n;
                                 do {
                                     n = ::pread(file->fd, buffer->data(), want, static_cast<off_t>(first + offset));
                                 } while (n < 0 && errno == EINTR);
                                 // A file that shrank or cannot be read any more ends the response early.
                                 if (n <= 0) return false;
                                 return sink.write(buffer->data(), static_cast<size_t>(n));
                             });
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
    });
}

}  // namespace corvalane::web::routes
