/*
 * Deletes depth-first: each owned child table is cleared through a subquery on the parent's WHERE
 * before the parent rows go, and the same parameters are bound each time.
 */
#include "db/orm.hpp"

namespace corvalane::db {

void delete_where(Session& s, const TableInfo& table, const std::string& where,
                  const std::vector<std::string>& params) {
    for (const auto& child : table.owned_children) {
        const TableInfo& ct = child.table();
        delete_where(s, ct, child.foreign_key + " IN (SELECT id FROM " + table.name + " WHERE " + where + ")", params);
    }
    auto st = s.prepare("DELETE FROM " + table.name + " WHERE " + where);
    int i = 1;
    for (const auto& p : params) st->bind(i++, p);
    st.exec();
}

}  // namespace corvalane::db
