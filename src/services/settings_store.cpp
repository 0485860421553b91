/*
 * Stores JSON values by key in the app_settings table, as text written by json_out::dumps and
 * parsed leniently on read. set_setting updates the row when the key exists and inserts one
 * otherwise. get_setting falls back to the caller's default on a missing row or bad text. The
 * first-run flag goes through get_setting under a value the session remembers.
 */
#include "services/settings_store.hpp"

#include "core/json_out.hpp"
#include "db/orm.hpp"

namespace corvalane::services::settings_store {

db::Json get_setting(db::Session& session, const std::string& key, const db::Json& default_value) {
    auto row = db::select_one<models::AppSetting>(session, "WHERE key = ?", key);
    if (!row) return default_value;
    // With exceptions turned off, parse marks invalid text as discarded instead of throwing.
    db::Json value = db::Json::parse(row->value, nullptr, false);
    if (value.is_discarded()) return default_value;
    return value;
}

models::AppSetting set_setting(db::Session& session, const std::string& key, const db::Json& value) {
    auto row = db::select_one<models::AppSetting>(session, "WHERE key = ?", key);
    if (row) {
        row->value = json_out::dumps(value);
        db::update(session, *row);
        return *row;
    }
    models::AppSetting fresh;
    fresh.key = key;
    fresh.value = json_out::dumps(value);
    db::insert(session, fresh);
    return fresh;
}

void delete_setting(db::Session& session, const std::string& key) {
    db::execute(session, "DELETE FROM app_settings WHERE key = ?", key);
}

std::vector<models::AppSetting> list_settings_by_prefix(db::Session& session, const std::string& prefix) {
    // instr instead of LIKE, so "_" and "%" in the prefix are plain characters.
    if (prefix.empty()) return db::select<models::AppSetting>(session, "ORDER BY rowid");
    // instr gives the 1-based position of the first match, so = 1 means the key begins with the
    // prefix.
    return db::select<models::AppSetting>(session, "WHERE instr(key, ?) = 1 ORDER BY rowid", prefix);
}

bool is_first_run_complete(db::Session& session) {
    // Asked on every signed-in request: read once per change of the database.
    return *session.remembered<bool>("settings.first_run_complete", [](db::Session& s) {
        db::Json v = get_setting(s, FIRST_RUN_COMPLETE_KEY, false);
        if (v.is_boolean()) return v.get<bool>();
        // Any stored value is read for truthiness: a missing row, null, 0, "", [] and {} all count
        // as not complete.
        if (v.is_number()) return v.get<double>() != 0;
        if (v.is_string()) return !v.get<std::string>().empty();
        if (v.is_array() || v.is_object()) return !v.empty();
        return false;
    });
}

void mark_first_run_complete(db::Session& session) { set_setting(session, FIRST_RUN_COMPLETE_KEY, true); }

}  // namespace corvalane::services::settings_store
