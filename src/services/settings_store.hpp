#pragma once
// Small pieces of state the running application changes itself, as JSON values by key.
#include <optional>
#include <string>
#include <vector>

#include "db/session.hpp"
#include "models/system.hpp"

namespace corvalane::services::settings_store {

inline constexpr const char* FIRST_RUN_COMPLETE_KEY = "first_run_complete";
inline constexpr const char* VISIBLE_PROJECT_STATES_KEY = "visible_project_states";

// The decoded value, or the default when there is no row or its text is not valid JSON.
db::Json get_setting(db::Session& session, const std::string& key, const db::Json& default_value = nullptr);
models::AppSetting set_setting(db::Session& session, const std::string& key, const db::Json& value);
void delete_setting(db::Session& session, const std::string& key);
// Rows whose key begins with the prefix, in storage order.
std::vector<models::AppSetting> list_settings_by_prefix(db::Session& session, const std::string& prefix);
bool is_first_run_complete(db::Session& session);
void mark_first_run_complete(db::Session& session);

}  // namespace corvalane::services::settings_store
