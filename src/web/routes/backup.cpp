// The backup pages of the settings area: make, verify, preview and restore backups of the
// database, and download the two JSON exports. The slow file work (copying, hashing, the
// integrity check) runs outside any write transaction; a restore closes the request's own session
// first and waits for the others.
#include <fcntl.h>
#include <unistd.h>

#include <streambuf>
#include <string>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "services/backup.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using nlohmann::json;
using models::BackupRecord;
namespace backup = services::backup;
namespace views = catalog_views;

// A malformed id gets this as a 404. An unknown but well-formed id gets NOT_IN_REGISTER as a flash
// instead.
constexpr const char* BACKUP_NOT_FOUND = "No such backup.";
constexpr const char* NOT_IN_REGISTER = "That backup is not in the list any more.";

// "checked" records that a verification was ever run, while "verified" holds its outcome. This
// lets the page tell never-checked apart from failed.
json backup_view(const BackupRecord& r) {
    const std::filesystem::path path = r.file_path;
    return {
        {"id", r.id.str()},
        {"file_name", path.filename().string()},
        {"file_path", r.file_path},
        {"size_text", r.size_bytes ? views::size_text(*r.size_bytes) : std::string("unknown size")},
        {"created_text", views::local_time_text(r.created_at)},
        {"verified", r.verified},
        {"checked", r.verified_at.has_value()},
        {"verified_text", r.verified_at ? views::local_time_text(*r.verified_at) : std::string()},
        {"checksum", r.checksum_sha256.value_or("")},
    };
}

// The record named by the path; a malformed id is no page at all, an unknown one sends the
// browser back to the list.
std::optional<BackupRecord> path_record(Request& req) {
    auto id = Uuid::parse(req.param("backup_id"));
    if (!id) throw HttpError(404, BACKUP_NOT_FOUND);
    auto record = db::get<BackupRecord>(req.session(), *id);
    // For an unknown id the redirect is already sent and nullopt is returned, so every caller must
    // return at once without writing a response.
    if (!record) {
        req.flash(NOT_IN_REGISTER);
        redirect(req, "/backup");
    }
    return record;
}

void backup_index(Request& req) {
    json data = req.view("Backups");
    json backups = json::array();
    for (const auto& r : backup::list_backups(req.session())) backups.push_back(backup_view(r));
    data["has_backups"] = !backups.empty();
    data["backups"] = std::move(backups);
    data["backups_dir"] = req.settings()->backups_dir().string();
    render(req, "backup/index.html", std::move(data));
}

void create(Request& req) {
    // The user id is read before the commit; create_backup is then given the id, not the user
    // object.
    const auto user_id = req.user().id;
    // The copy and its checksum run with no transaction open; the record is one short write.
    req.commit();
    const auto record = backup::create_backup(req.session(), *req.settings(), models::BackupType::MANUAL, user_id);
    req.flash("Backup created: " + std::filesystem::path(record.file_path).filename().string() + ".");
    redirect(req, "/backup");
}

void verify(Request& req) {
    auto record = path_record(req);
    if (!record) return;
    req.commit();
    // verify_backup gets the session after the commit, so the slow hashing and integrity check do
    // not run inside the request's write transaction.
    const bool passed = backup::verify_backup(req.session(), *record, req.user().id);
    req.flash(passed ? "The backup passed verification: its checksum matches and the database is intact."
                     : "The backup FAILED verification: the file is missing, changed or damaged.");
    redirect(req, "/backup");
}

// Any Accept header that mentions text/html counts, such as "text/html,application/xhtml+xml". A
// script fetch without it, or with no Accept header at all, gets JSON.
bool wants_html(const Request& req) {
    const auto accept = req.header("Accept");
    return accept && accept->find("text/html") != std::string::npos;
}

void dry_run(Request& req) {
    auto record = path_record(req);
    if (!record) return;
    req.commit();
    const auto result = backup::restore_dry_run(record->file_path);
    if (!wants_html(req)) {
        json counts = json::object();
        // The JSON answer maps each table to its count. The page instead uses an array of {table,
        // count}, which the template can loop over.
        for (const auto& [table, count] : result.table_counts) counts[table] = count;
        send_json(req, {{"ok", result.ok},
                        {"integrity_check", result.integrity_check},
                        {"table_counts", std::move(counts)},
                        {"warnings", result.warnings}});
        return;
    }
    // A browser without script gets the preview as a page, with the last step of a restore.
    json data = req.view("Preview of a backup");
    data["backup"] = backup_view(*record);
    data["ok"] = result.ok;
    data["integrity_check"] = result.integrity_check;
    json counts = json::array();
    for (const auto& [table, count] : result.table_counts) counts.push_back({{"table", table}, {"count", count}});
    data["has_counts"] = !counts.empty();
    data["table_counts"] = std::move(counts);
    data["has_warnings"] = !result.warnings.empty();
    data["warnings"] = result.warnings;
    render(req, "backup/preview.html", std::move(data));
}

void restore_confirm(Request& req) {
    auto record = path_record(req);
    if (!record) return;
    // Only the exact value "yes" goes ahead. A missing field is nullopt, which also differs from
    // "yes".
    if (req.form("confirm") != std::optional<std::string>("yes")) {
        req.flash("Nothing was restored: tick the confirmation box to replace the live database.");
        return redirect(req, "/backup");
    }
    // The path and name are copied out before the session is closed, and the flash messages below
    // use only these copies.
    const std::string path = record->file_path;
    const std::string name = std::filesystem::path(path).filename().string();
    req.close_session();
    // Each of the three expected error kinds becomes a flash message, and the redirect below is
    // sent whichever way the restore ends.
    try {
        backup::restore_backup(*req.settings(), path, true);
        req.flash("Restored from '" + name + "'. The previous database was kept in the backups folder as a pre_restore file.");
    } catch (const ValueError& e) {
        req.flash(e.what());
    } catch (const OSError& e) {
        req.flash(e.what());
    } catch (const db::DatabaseBusyError& e) {
        req.flash(std::string(e.what()) + " Nothing was restored.");
    }
    redirect(req, "/backup");
}

// Output to a file descriptor through a buffer of its own.
class FdWriter : public std::streambuf {
public:
    // The whole 64 KiB buffer is the put area, so overflow is called only when it is full.
    explicit FdWriter(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    // The destructor flushes any leftover bytes. send_export flushes explicitly first, so that a
    // failure is still seen through failed().
    ~FdWriter() override { sync(); }
    bool failed() const { return failed_; }

protected:
    // overflow first empties the buffer, then stores c as the first byte of the fresh buffer. It
    // returns eof if the flush failed, which puts the ostream into a failed state.
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // sync loops because write may take only part of the bytes. It retries on EINTR; a zero or an
    // error sets failed_ and leaves the buffer unreset.
    int sync() override {
        for (char* p = pbase(); p < pptr();) {
            const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                return -1;
            }
            p += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

private:
    int fd_;
    bool failed_ = false;
    char buffer_[65536];
};

// Writes the export into an unnamed file in the data folder and sends that, so that memory stays
// flat whatever the size of the catalogue.
template <class Write>
void send_export(Request& req, const char* file_name, Write&& write) {
    const auto dir = req.settings()->data_dir;
    // O_TMPFILE creates a file with no name. Where that is refused, mkostemp creates a named file,
    // which is unlinked at once so that only the descriptor remains.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string templ = (dir / "export-XXXXXX").string();
        fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) throw OSError("Cannot write the export into " + dir.string() + ".");
        ::unlink(templ.c_str());
    }
    // body holds the descriptor with zero length while the export is written. release() then hands
    // the descriptor to the body that is actually sent.
    FileBody body(fd, 0, 0);
    uint64_t length = 0;
    {
        FdWriter writer(fd);
        std::ostream out(&writer);
        write(out);
        out.flush();
        // The check comes after flush, because a write error only shows in the writer's flag.
        if (writer.failed()) throw OSError("Cannot write the export into " + dir.string() + ".");
        // Writing started at offset 0 and nothing seeks, so the position after the flush is the
        // byte count. For example, 1,200,000 bytes written gives a length of 1,200,000.
        length = static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR));
    }
    send_file(req, FileBody(body.release(), 0, length), "application/json");
    req.set_header("Content-Disposition", std::string("attachment; filename=\"") + file_name + "\"");
}

void export_metadata(Request& req) {
    send_export(req, "corvalane-metadata-export.json",
                [&](std::ostream& out) { backup::write_metadata_json(req.session(), out); });
}

void export_manifest(Request& req) {
    send_export(req, "corvalane-audio-manifest.json",
                [&](std::ostream& out) { backup::write_audio_manifest(req.session(), out); });
}

}  // namespace

void register_backup_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = "settings"})
        .get("/backup", backup_index)
        // The whole catalogue in one file: a worker's job.
        .get("/backup/export/metadata.json", export_metadata, Intent::READ, Runs::ON_WORKER)
        .get("/backup/export/audio-manifest.json", export_manifest, Intent::READ, Runs::ON_WORKER)
        .form("/backup/create", create, redirect_to("/backup"))
        .form("/backup/{backup_id}/verify", verify, redirect_to("/backup"))
        .form("/backup/{backup_id}/restore-dry-run", dry_run, redirect_to("/backup"))
        .form("/backup/{backup_id}/restore-confirm", restore_confirm, redirect_to("/backup"));
}

}  // namespace corvalane::web::routes
