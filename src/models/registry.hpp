#pragma once
// The registry of every table descriptor, in registration order (the order in which the metadata
// export and the backup check walk the tables).
#include <string_view>
#include <vector>

#include "db/table.hpp"

namespace corvalane::models {

// All 34 table descriptors in registration order.
const std::vector<const db::TableInfo*>& all_tables();
// The descriptor of a table by its name, or nullptr.
const db::TableInfo* find_table(std::string_view name);

}  // namespace corvalane::models
