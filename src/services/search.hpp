#pragma once
// One search over projects, artists and releases, and searches saved under a name (entries of the
// settings store in the "saved_filter:" namespace).
#include <optional>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "models/catalog.hpp"
#include "models/release.hpp"

namespace corvalane::services::search {

inline constexpr const char* SAVED_FILTER_PREFIX = "saved_filter:";
inline constexpr int RESULT_LIMIT = 20;

// A project as the results show it.
struct ProjectHit {
    Uuid id;
    std::string internal_code;
    std::string working_title;
    std::optional<std::string> final_title;
};

struct SearchResult {
    std::vector<ProjectHit> projects;
    std::vector<models::Artist> artists;
    std::vector<models::Release> releases;
};

// Rows whose title, name or code holds the trimmed query ("%" and "_" keep their pattern
// meaning; ASCII letters in any case), at most 20 of each kind, in storage order.
SearchResult global_search(db::Session& session, const std::string& query);

struct SavedFilter {
    std::string key;
    std::string name;
    std::string query;
};

void save_filter(db::Session& session, const std::string& name, const std::string& query);
std::vector<SavedFilter> list_saved_filters(db::Session& session);
// Deletes the entry when the key is in the saved-filter namespace; anything else is left alone.
void delete_saved_filter(db::Session& session, const std::string& key);

}  // namespace corvalane::services::search
