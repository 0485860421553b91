/*
 * Answers the catalogue search and keeps named searches in the settings store. global_search runs
 * three separate LIKE queries on one %-wrapped pattern, returning projects as narrow ProjectHit
 * rows and artists and releases as whole models. Saved filters are stored under
 * SAVED_FILTER_PREFIX plus a generated UUID, and listing finds them by that prefix.
 */
#include "services/search.hpp"

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "db/orm.hpp"
#include "services/settings_store.hpp"

namespace corvalane::services::search {

SearchResult global_search(db::Session& session, const std::string& query) {
    // A blank query becomes "%%", which matches every non-null value, so it returns the first 20
    // of each kind.
    const std::string pattern = "%" + text::trim(query) + "%";
    SearchResult out;
    // Only the fields a result shows: a whole project row is five times as many columns.
    auto st = session.prepare(
        "SELECT id, internal_code, working_title, final_title FROM projects "
        "WHERE working_title LIKE ?1 OR final_title LIKE ?1 OR internal_code LIKE ?1 ORDER BY rowid LIMIT 20");
    // The SQL refers to ?1 three times, so one bound value serves all three columns.
    db::bind_all(st.raw(), pattern);
    while (st.step()) {
        const SQLite::Column final_title = st.column(3);
        out.projects.push_back({db::Codec<Uuid>::read(st.column(0)), st.column(1).getString(), st.column(2).getString(),
                                final_title.isNull() ? std::nullopt : std::optional(final_title.getString())});
    }
    out.artists = db::select<models::Artist>(session, "WHERE name LIKE ?1 ORDER BY rowid LIMIT 20", pattern);
    out.releases = db::select<models::Release>(session, "WHERE title LIKE ?1 ORDER BY rowid LIMIT 20", pattern);
    return out;
}

void save_filter(db::Session& session, const std::string& name, const std::string& query) {
    // Every call makes a new key, so saving the same name twice keeps two entries.
    settings_store::set_setting(session, SAVED_FILTER_PREFIX + Uuid::generate().str(),
                                {{"name", name}, {"query", query}});
}

std::vector<SavedFilter> list_saved_filters(db::Session& session) {
    std::vector<SavedFilter> out;
    for (const auto& row : settings_store::list_settings_by_prefix(session, SAVED_FILTER_PREFIX)) {
        const auto value = db::Json::parse(row.value, nullptr, false);
        // Unparsable or non-object values are skipped, and a missing or non-string field reads as
        // an empty string.
        if (value.is_discarded() || !value.is_object()) continue;
        auto text_of = [&value](const char* k) {
            auto it = value.find(k);
            return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        out.push_back({row.key, text_of("name"), text_of("query")});
    }
    return out;
}

void delete_saved_filter(db::Session& session, const std::string& key) {
    if (key.rfind(SAVED_FILTER_PREFIX, 0) != 0) return;
    settings_store::delete_setting(session, key);
}

}  // namespace corvalane::services::search
