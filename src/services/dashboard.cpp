#include "services/dashboard.hpp"

#include <algorithm>
#include <set>
#include <map>
#include <string_view>

#include "db/orm.hpp"
#include "services/rights.hpp"
#include "services/settings_store.hpp"

namespace corvalane::services::dashboard {

namespace {

using namespace models;

// Projects whose rights are settled: at least one master or composition share, and for each of
// the two types present a total of 100 (within the tolerance of the rights validation, on the
// total rounded to three decimals) with every share confirmed.
std::string settled_projects_sql() {
    // One pass over the shares, grouped by project: each of the two types is either absent, or
    // totals 100 and is confirmed throughout.
    std::string having;
    for (auto type : {RightsShareType::MASTER, RightsShareType::COMPOSITION}) {
        const std::string is_type = "share_type = '" + std::string(db::to_name(type)) + "'";
        having += std::string(having.empty() ? "" : " AND ") + "(COUNT(CASE WHEN " + is_type +
                  " THEN 1 END) = 0 OR (ABS(ROUND(SUM(CASE WHEN " + is_type + " THEN percentage END), 3) - 100.0) <= " +
                  std::to_string(rights::PERCENTAGE_TOLERANCE) + " AND MIN(CASE WHEN " + is_type +
                  " THEN confirmed END) = 1))";
    }
    return "SELECT project_id FROM rights_shares WHERE share_type IN ('" +
           std::string(db::to_name(RightsShareType::MASTER)) + "', '" +
           std::string(db::to_name(RightsShareType::COMPOSITION)) + "') GROUP BY project_id HAVING " + having;
}

std::string marks(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

// The rows of R with the given ids, one query.
template <class R>
std::vector<R> rows_with_ids(db::Session& session, const std::set<Uuid>& ids) {
    if (ids.empty()) return {};
    auto st = session.prepare(db::table_of<R>().select_sql + " WHERE id IN (" + marks(ids.size()) + ")");
    int i = 1;
    for (const auto& id : ids) db::bind_param(st.raw(), i++, id);
    std::vector<R> out;
    while (st.step()) out.push_back(db::table_of<R>().read_row(st.raw()));
    return out;
}

// The first `limit` rows of R in the given order: the order is found over the sort columns alone,
// and only the rows kept are read whole.
template <class R, class... A>
std::vector<R> newest(db::Session& session, const std::string& where, const std::string& order, size_t limit,
                      const A&... args) {
    const std::string& table = db::table_of<R>().name;
    return db::select<R>(session,
                         "WHERE rowid IN (SELECT rowid FROM " + table + " " + where + " " + order + " LIMIT ?) " + order,
                         args..., static_cast<int64_t>(limit));
}

// The rows of R at the given positions (rowids), in the given order.
template <class R>
std::vector<R> rows_at(db::Session& session, const std::vector<int64_t>& positions,
                       const std::string& order = "ORDER BY rowid") {
    if (positions.empty()) return {};
    auto st = session.prepare(db::table_of<R>().select_sql + " WHERE rowid IN (" + marks(positions.size()) + ") " +
                              order);
    int i = 1;
    for (int64_t p : positions) st->bind(i++, p);
    std::vector<R> out;
    while (st.step()) out.push_back(db::table_of<R>().read_row(st.raw()));
    return out;
}

}  // namespace

bool is_active(ProjectState state) {
    return std::find(INACTIVE_STATES.begin(), INACTIVE_STATES.end(), state) == INACTIVE_STATES.end();
}

DashboardSummary build_summary(db::Session& session, const Date& today) {
    DashboardSummary out;
    // The projects are read once, four narrow columns in storage order, for three answers: the
    // count by state (states in the order they first occur), the newest active projects and the
    // active projects whose rights are not settled. A state outside the inactive ones counts as
    // active for the lists, as an unknown stored name would in SQL; only known states add to the
    // active count.
    std::set<std::string, std::less<>> settled;
    {
        auto st = session.prepare(settled_projects_sql());
        while (st.step()) settled.insert(st.column(0).getString());
    }
    std::vector<std::string_view> inactive_names;
    for (auto state : INACTIVE_STATES) inactive_names.push_back(db::to_name(state));
    // The newest active projects so far, newest first; projects updated at the same instant keep
    // their storage order.
    struct Newest {
        std::string updated_at;
        int64_t rowid;
    };
    std::vector<Newest> newest_active;
    const auto newer = [](const Newest& a, const Newest& b) {
        return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.rowid < b.rowid;
    };
    std::vector<int64_t> unsettled;
    {
        std::map<std::string, size_t, std::less<>> stage_of;
        auto st = session.prepare("SELECT rowid, id, state, updated_at FROM projects ORDER BY rowid");
        auto text = [&st](int i) {  // the column's text without a copy, valid until the next step
            SQLite::Column c = st.column(i);
            const char* p = c.getText();
            return std::string_view(p, static_cast<size_t>(c.getBytes()));
        };
        while (st.step()) {
            const int64_t rowid = st.column(0).getInt64();
            const std::string_view name = text(2);
            auto it = stage_of.find(name);
            if (it == stage_of.end()) {
                it = stage_of.emplace(std::string(name), out.projects_by_stage.size()).first;
                auto state = db::from_name<ProjectState>(name);
                out.projects_by_stage.emplace_back(state ? std::string(db::to_value(*state)) : std::string(name), 0);
            }
            ++out.projects_by_stage[it->second].second;
            if (std::find(inactive_names.begin(), inactive_names.end(), name) != inactive_names.end()) continue;
            if (auto state = db::from_name<ProjectState>(name); state && is_active(*state)) ++out.active_project_count;
            if (!settled.count(text(1))) unsettled.push_back(rowid);
            const std::string_view updated_at = text(3);
            if (ACTIVE_PROJECTS_LIMIT > 0 &&
                (newest_active.size() < ACTIVE_PROJECTS_LIMIT || updated_at > newest_active.back().updated_at)) {
                Newest n{std::string(updated_at), rowid};
                newest_active.insert(std::upper_bound(newest_active.begin(), newest_active.end(), n, newer),
                                     std::move(n));
                if (newest_active.size() > ACTIVE_PROJECTS_LIMIT) newest_active.pop_back();
            }
        }
    }
    std::vector<int64_t> newest_positions;
    for (const auto& n : newest_active) newest_positions.push_back(n.rowid);
    out.active_projects = rows_at<Project>(session, newest_positions, "ORDER BY updated_at DESC, rowid");

    const std::string attention = "WHERE readiness_status IN ('blocking', 'warning')";
    out.release_attention_count = db::count<Release>(session, attention);
    out.releases_needing_attention =
        db::select<Release>(session, attention + " ORDER BY rowid LIMIT ?", static_cast<int64_t>(RELEASES_LIMIT));

    const std::string window =
        "WHERE due_date >= ? AND due_date <= ? AND completed_at IS NULL AND cancelled_at IS NULL";
    const Date last = today.plus_days(DEADLINE_WINDOW_DAYS);
    out.deadline_count = db::count<Deadline>(session, window, today, last);
    out.upcoming_deadlines = db::select<Deadline>(session, window + " ORDER BY due_date, rowid LIMIT ?", today, last,
                                                  static_cast<int64_t>(DEADLINES_LIMIT));

    // The active projects without settled rights, found in the pass above; the first few are read.
    out.unconfirmed_rights_count = static_cast<int64_t>(unsettled.size());
    unsettled.resize(std::min(unsettled.size(), RIGHTS_LIMIT));
    out.unconfirmed_rights_projects = rows_at<Project>(session, unsettled);

    out.recent_versions = newest<AssetVersion>(session, "", "ORDER BY created_at DESC, rowid DESC", VERSIONS_LIMIT);
    out.recent_findings = newest<ScannerFinding>(session, "WHERE status = ?", "ORDER BY created_at DESC, rowid DESC",
                                                 FINDINGS_LIMIT, FindingStatus::NEW);
    out.marketing_tasks = newest<MarketingDraft>(session, "WHERE status = ?", "ORDER BY created_at DESC, rowid DESC",
                                                 DRAFTS_LIMIT, DraftStatus::DRAFT);
    out.recent_analytics_imports =
        newest<AnalyticsImport>(session, "", "ORDER BY imported_at DESC, rowid DESC", IMPORTS_LIMIT);
    out.last_backup = db::select_one<BackupRecord>(session, "ORDER BY created_at DESC, rowid DESC LIMIT 1");
    return out;
}

SummaryNames summary_names(db::Session& session, const DashboardSummary& summary) {
    SummaryNames names;
    std::set<Uuid> asset_ids;
    for (const auto& v : summary.recent_versions) asset_ids.insert(v.asset_id);
    for (auto& a : rows_with_ids<Asset>(session, asset_ids)) names.assets.emplace(a.id, std::move(a));

    std::set<Uuid> project_ids;
    for (const auto& r : summary.releases_needing_attention) project_ids.insert(r.project_id);
    for (const auto& d : summary.upcoming_deadlines)
        if (d.project_id) project_ids.insert(*d.project_id);
    for (const auto& d : summary.marketing_tasks)
        if (d.project_id) project_ids.insert(*d.project_id);
    for (const auto& i : summary.recent_analytics_imports)
        if (i.project_id) project_ids.insert(*i.project_id);
    for (const auto& [id, a] : names.assets) project_ids.insert(a.project_id);
    for (auto& p : rows_with_ids<Project>(session, project_ids)) names.projects.emplace(p.id, std::move(p));
    for (const auto& p : summary.active_projects) names.projects.emplace(p.id, p);
    for (const auto& p : summary.unconfirmed_rights_projects) names.projects.emplace(p.id, p);

    std::set<Uuid> artist_ids;
    for (const auto& [id, p] : names.projects)
        if (p.artist_id) artist_ids.insert(*p.artist_id);
    for (auto& a : rows_with_ids<Artist>(session, artist_ids)) names.artists.emplace(a.id, std::move(a.name));

    std::set<Uuid> source_ids;
    for (const auto& i : summary.recent_analytics_imports) source_ids.insert(i.source_id);
    for (auto& s : rows_with_ids<AnalyticsSource>(session, source_ids)) names.sources.emplace(s.id, std::move(s.name));
    return names;
}

std::shared_ptr<const CurrentDashboard> current_dashboard(db::Session& session, const Date& today) {
    return session.remembered<CurrentDashboard>("dashboard.current " + today.to_string(), [&today](db::Session& s) {
        CurrentDashboard out;
        out.summary = build_summary(s, today);
        out.names = summary_names(s, out.summary);
        return out;
    });
}

FirstSteps first_steps(db::Session& session) {
    FirstSteps steps;
    auto st = session.prepare(
        "SELECT EXISTS (SELECT 1 FROM artists), EXISTS (SELECT 1 FROM projects), EXISTS (SELECT 1 FROM scanner_roots)");
    if (st.step()) {
        steps.has_artist = st.column(0).getInt() != 0;
        steps.has_project = st.column(1).getInt() != 0;
        steps.has_scanner_root = st.column(2).getInt() != 0;
    }
    const auto manifest = settings_store::get_setting(session, "demo_manifest");
    steps.demo_loaded = manifest.is_array() && !manifest.empty();
    return steps;
}

}  // namespace corvalane::services::dashboard
