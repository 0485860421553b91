/*
 * Normalises ISRC and UPC text, and creates, edits and lists releases. Every creation or detail
 * edit writes the release row and then runs the checklist evaluator in the same session, so the
 * stored results follow the stored fields. A waiver does not re-evaluate: the readiness status is
 * summarised again from the stored results. The two list functions first load a lookup map
 * (project titles or checklist rules) and then join it to rows in the order the query returns
 * them.
 */
#include "services/releases.hpp"

#include <cctype>
#include <unordered_map>

#include "db/orm.hpp"
#include "services/audit.hpp"
#include "services/checklist.hpp"

namespace corvalane::services::releases {

using models::ChecklistResult;
using models::ChecklistRule;
using models::Release;

namespace {

// Narrows the view at both ends without copying. The cast to unsigned char keeps isspace defined
// for bytes above 127.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Hyphens are dropped and letters uppercased before any check. For example, "us-abc-12-34567"
// becomes "USABC1234567".
std::optional<std::string> normalize_isrc(std::string_view text) {
    text = trimmed(text);
    std::string code;
    for (char c : text) {
        if (c == '-') continue;
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The length is counted after hyphens are removed. The hyphen layout is then judged on the
    // trimmed input, so "USA-BC1234567" (twelve characters, but 13 long with its hyphen) is
    // refused.
    if (code.size() != 12) return std::nullopt;
    // Hyphens, when there are any, stand between the four parts: CC-XXX-YY-NNNNN.
    if (text.find('-') != std::string_view::npos &&
        !(text.size() == 15 && text[2] == '-' && text[6] == '-' && text[9] == '-'))
        return std::nullopt;
    // Positions 0–1 must be letters, 2–4 letters or digits, and 5–11 digits.
    for (size_t i = 0; i < 12; ++i) {
        const char c = code[i];
        const bool ok = i < 2 ? is_letter(c) : i < 5 ? is_letter(c) || is_digit(c) : is_digit(c);
        if (!ok) return std::nullopt;
    }
    return code;
}

std::optional<std::string> normalize_upc(std::string_view text) {
    text = trimmed(text);
    // Only 12 or 13 characters are accepted after trimming. Every character must then be a digit,
    // so inner hyphens or spaces fail.
    if (text.size() != 12 && text.size() != 13) return std::nullopt;
    int sum = 0;
    // From the digit left of the check digit leftwards, the weights are 3, 1, 3, 1, ...
    for (size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        // The last character is checked as a digit before the break, but it is left out of the
        // sum.
        if (i + 1 == text.size()) break;
        const size_t from_right = text.size() - 1 - i;
        // Example "036000291452": the weighted sum of the first eleven digits is 58. (10 - 8) % 10
        // = 2, which matches the last digit.
        sum += (text[i] - '0') * (from_right % 2 == 1 ? 3 : 1);
    }
    // The outer % 10 turns a remainder of 0 into check digit 0 rather than 10.
    if ((10 - sum % 10) % 10 != text.back() - '0') return std::nullopt;
    // The trimmed text is returned as it is; a 12-digit UPC is not padded to 13.
    return std::string(text);
}

Release create_release(db::Session& session, const Uuid& project_id, const std::string& title,
                       models::ReleaseType release_type, const std::optional<Uuid>& user_id) {
    Release release;
    release.project_id = project_id;
    release.release_type = release_type;
    release.title = title;
    // The insert happens before the evaluation, so the evaluator works on a release that has its
    // stored row and id.
    db::insert(session, release);
    checklist::evaluate_release(session, release, user_id);
    return release;
}

void update_release_details(db::Session& session, Release& release, const ReleaseDetails& d, const Uuid& user_id) {
    std::string changed;
    // Assigns only when the value differs and appends the field's name. Changing isrc and upc
    // alone gives "isrc, upc".
    auto apply = [&changed](auto& field, const auto& value, const char* name) {
        if (field == value) return;
        field = value;
        changed += (changed.empty() ? "" : ", ") + std::string(name);
    };
    apply(release.release_date, d.release_date, "release_date");
    apply(release.distributor, d.distributor, "distributor");
    apply(release.isrc, d.isrc, "isrc");
    apply(release.upc, d.upc, "upc");
    apply(release.description, d.description, "description");
    apply(release.explicit_status, d.explicit_status, "explicit_status");
    // The row is written and audited only when something changed. The evaluation below runs on
    // every call.
    if (!changed.empty()) {
        db::update(session, release);
        audit::log_event(session, "release.updated", "Release '" + release.title + "' updated fields: " + changed + ".",
                         audit::about(user_id, "Release", release.id));
    }
    checklist::evaluate_release(session, release, user_id);
}

Uuid waive_and_summarize(db::Session& session, ChecklistResult& result, const Uuid& user_id,
                         const std::string& reason) {
    checklist::waive_result(session, result, user_id, reason);
    // When the release row is missing, the waiver still stands and its id is returned unchanged.
    auto release = db::get<Release>(session, result.release_id);
    if (release) {
        release->readiness_status =
            checklist::summarize_status(db::select<ChecklistResult>(session, "WHERE release_id = ?", release->id));
        db::update(session, *release);
    }
    return result.release_id;
}

std::vector<std::pair<Release, std::string>> list_releases(db::Session& session) {
    std::unordered_map<Uuid, std::string> titles;
    {
        // Only projects that have releases are read. A row whose id does not parse is skipped.
        auto st = session.prepare(
            "SELECT p.id, p.working_title FROM projects p WHERE p.id IN (SELECT project_id FROM releases)");
        while (st.step())
            if (auto id = Uuid::parse(st.column(0).getString())) titles[*id] = st.column(1).getString();
    }
    std::vector<std::pair<Release, std::string>> out;
    // rowid breaks ties between releases created at the same moment.
    for (auto& r : db::select<Release>(session, "ORDER BY created_at DESC, rowid DESC")) {
        auto it = titles.find(r.project_id);
        // A release whose project is not found keeps its place with an empty title.
        std::string title = it == titles.end() ? "" : it->second;
        out.emplace_back(std::move(r), std::move(title));
    }
    return out;
}

std::vector<ChecklistLine> checklist_lines(db::Session& session, const Uuid& release_id) {
    std::unordered_map<Uuid, ChecklistRule> rules;
    // Every rule is loaded once. Each line then copies its rule from this map.
    for (auto& rule : db::select<ChecklistRule>(session)) rules.emplace(rule.id, std::move(rule));
    std::vector<ChecklistLine> out;
    for (auto& result :
         db::select<ChecklistResult>(session, "WHERE release_id = ? ORDER BY evaluated_at, rowid", release_id)) {
        auto it = rules.find(result.rule_id);
        // A result whose rule no longer exists is dropped from the lines.
        if (it == rules.end()) continue;
        out.push_back({it->second, std::move(result)});
    }
    return out;
}

}  // namespace corvalane::services::releases
