/*
 * Defines the table descriptors for releases and the readiness checklist. A checklist result ties
 * one release to one rule through release_id and rule_id, and may record the user who waived it.
 * The rules table references no other table. Instead, each rule carries an optional release_type.
 * Each descriptor is a static Table built once on first call and returned by reference.
 */
#include "models/release.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<Release>& table_of<Release>() {
    // readiness_status is bound as varchar(20), not as an enum column, so its values are free
    // text. The longest value listed in the struct comment, "not_started", uses 11 of the 20
    // characters. project_id is the only column here bound with references().
    static const Table<Release> t("releases", "Release",
                                  {
                                      column<Release>("project_id", &Release::project_id).references("projects"),
                                      column<Release>("release_type", &Release::release_type),
                                      column<Release>("title", &Release::title, varchar(300)),
                                      column<Release>("release_date", &Release::release_date),
                                      column<Release>("distributor", &Release::distributor, varchar(200)),
                                      column<Release>("isrc", &Release::isrc, varchar(32)),
                                      column<Release>("upc", &Release::upc, varchar(32)),
                                      column<Release>("explicit_status", &Release::explicit_status),
                                      column<Release>("artwork_asset_version_id", &Release::artwork_asset_version_id),
                                      column<Release>("description", &Release::description, TEXT),
                                      column<Release>("status", &Release::status),
                                      column<Release>("readiness_status", &Release::readiness_status, varchar(20)),
                                  });
    return t;
}

template <>
const Table<ChecklistRule>& table_of<ChecklistRule>() {
    // code is the only unique column in this table, so no two rules can share a code. release_type
    // is bound from an optional, so a rule row may leave it empty.
    static const Table<ChecklistRule> t(
        "checklist_rules", "ChecklistRule",
        {
            column<ChecklistRule>("release_type", &ChecklistRule::release_type),
            column<ChecklistRule>("category", &ChecklistRule::category),
            column<ChecklistRule>("code", &ChecklistRule::code, varchar(100)).unique(),
            column<ChecklistRule>("description", &ChecklistRule::description, varchar(400)),
            column<ChecklistRule>("severity", &ChecklistRule::severity),
            column<ChecklistRule>("is_active", &ChecklistRule::is_active),
            column<ChecklistRule>("is_system_default", &ChecklistRule::is_system_default),
        });
    return t;
}

template <>
const Table<ChecklistResult>& table_of<ChecklistResult>() {
    // waived_by references users, while waived_reason is free text. Both are optional in the
    // struct, so a result that was never waived leaves them empty.
    static const Table<ChecklistResult> t(
        "checklist_results", "ChecklistResult",
        {
            column<ChecklistResult>("release_id", &ChecklistResult::release_id).references("releases"),
            column<ChecklistResult>("rule_id", &ChecklistResult::rule_id).references("checklist_rules"),
            column<ChecklistResult>("status", &ChecklistResult::status),
            column<ChecklistResult>("detail", &ChecklistResult::detail, TEXT),
            column<ChecklistResult>("recommended_action", &ChecklistResult::recommended_action, TEXT),
            column<ChecklistResult>("evaluated_at", &ChecklistResult::evaluated_at),
            column<ChecklistResult>("waived_by", &ChecklistResult::waived_by).references("users"),
            column<ChecklistResult>("waived_reason", &ChecklistResult::waived_reason, TEXT),
        });
    return t;
}

}  // namespace corvalane::db
