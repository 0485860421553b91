// The calendar page: open deadlines of the next 90 days as a list and a month grid, the overdue
// ones, a form for a new deadline, "mark done", and the open deadlines as a calendar file.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "db/orm.hpp"
#include "models/catalog.hpp"
#include "models/marketing.hpp"
#include "services/catalog.hpp"
#include "services/calendar.hpp"
#include "web/deps.hpp"
#include "web/forms.hpp"
#include "web/routes/catalog_views.hpp"
#include "web/routes/registry.hpp"
#include "web/templates.hpp"

namespace corvalane::web::routes {

namespace {

using models::Deadline;
using nlohmann::json;
namespace calendar = services::calendar;
namespace catalog = services::catalog;
namespace views = catalog_views;

// Upcoming deadlines run from today to today plus 90 days, and the month grid shows days up to and
// including that last date.
constexpr int PAGE_DAYS = 90;
// The error message in create repeats this number, so the two must change together.
constexpr size_t TITLE_LIMIT = 300;
constexpr const char* DEADLINE_NOT_FOUND = "Deadline not found.";

// MONTHS is indexed by month() - 1; the WEEKDAYS tables are indexed by iso_weekday() - 1, where 1
// is Monday.
constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
constexpr const char* WEEKDAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* WEEKDAY_NAMES[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// For example, 2027-03-14 gives "Sun 14 Mar 2027".
std::string date_text(const Date& d) {
    return std::string(WEEKDAYS[d.iso_weekday() - 1]) + " " + std::to_string(d.day()) + " " +
           std::string(MONTHS[d.month() - 1]).substr(0, 3) + " " + std::to_string(d.year());
}

std::string relative_text(const Date& due, const Date& today) {
    // The difference is in whole days. For example, 3 gives "in 3 days" and -4 gives "4 days ago".
    const int32_t days = due.days - today.days;
    if (days == 0) return "today";
    if (days == 1) return "tomorrow";
    if (days == -1) return "yesterday";
    if (days > 0) return "in " + std::to_string(days) + " days";
    return std::to_string(-days) + " days ago";
}

// Names of the rows a deadline may point at, for the list and the filters.
struct Names {
    // The maps are keyed by row id, so deadline_view can look up a name in one step.
    std::map<Uuid, std::string> artists, campaigns;
    std::shared_ptr<const catalog::ProjectChoices> projects;
};

Names load_names(db::Session& s) {
    Names n;
    n.projects = catalog::project_choices(s);
    for (const auto& a : db::select<models::Artist>(s, "ORDER BY name")) n.artists[a.id] = a.name;
    for (const auto& c : db::select<models::MarketingCampaign>(s, "ORDER BY name")) n.campaigns[c.id] = c.name;
    return n;
}

// Empty notes become null, just like missing ones, so the template needs only one test.
json deadline_view(const Deadline& d, const Names& names, const Date& today) {
    const std::string type(db::to_value(d.deadline_type));
    json v = {{"id", d.id.str()},
              {"title", d.title},
              {"due_date", d.due_date.to_string()},
              {"due_text", date_text(d.due_date)},
              {"month_abbr", std::string(MONTHS[d.due_date.month() - 1]).substr(0, 3)},
              {"day", d.due_date.day()},
              {"relative", relative_text(d.due_date, today)},
              {"deadline_type", type},
              {"type_label", views::choice_label(type)},
              {"notes", d.notes && !d.notes->empty() ? json(*d.notes) : json(nullptr)}};
    // A missing id, or an id whose row no longer exists, both give null.
    auto name_of = [](const std::map<Uuid, std::string>& m, const std::optional<Uuid>& id) -> json {
        if (!id) return nullptr;
        auto it = m.find(*id);
        return it == m.end() ? json(nullptr) : json(it->second);
    };
    const auto* project = d.project_id ? names.projects->find(*d.project_id) : nullptr;
    v["project_title"] = project ? json(project->working_title) : json(nullptr);
    // The project link is set from the id even when the project's title was not found.
    if (d.project_id) v["project_url"] = "/projects/" + d.project_id->str();
    v["artist_name"] = name_of(names.artists, d.artist_id);
    v["campaign_name"] = name_of(names.campaigns, d.campaign_id);
    return v;
}

// Choice lists of rows as [{id, name, selected}].
json choice_rows(const std::map<Uuid, std::string>& rows, const std::optional<Uuid>& selected) {
    // The rows are sorted by name, then by id, so that two rows with the same name keep a fixed
    // order.
    std::vector<std::pair<std::string, Uuid>> sorted;
    for (const auto& [id, name] : rows) sorted.emplace_back(name, id);
    std::sort(sorted.begin(), sorted.end());
    json out = json::array();
    for (const auto& [name, id] : sorted)
        out.push_back({{"id", id.str()}, {"name", name}, {"selected", selected && *selected == id}});
    return out;
}

// The weeks (Monday first) of every month from today to the last day shown, each day with the
// deadlines due on it.
json month_grid(const std::vector<Deadline>& deadlines, const Date& today, const Date& last) {
    // Deadlines are grouped by their day number, which is the same key that the grid loop looks
    // up.
    std::map<int32_t, json> by_day;
    for (const auto& d : deadlines)
        by_day[d.due_date.days].push_back(
            {{"title", d.title}, {"type_label", views::choice_label(db::value_str(d.deadline_type))}});
    json months = json::array();
    // The grid starts on the first of today's month, so that month is drawn in full. Days before
    // today get shown = false.
    Date first = Date::from_ymd(today.year(), today.month(), 1);
    while (first <= last) {
        // December rolls over to January of the next year.
        const int next_year = first.month() == 12 ? first.year() + 1 : first.year();
        const unsigned next_month = first.month() == 12 ? 1 : first.month() + 1;
        const Date after = Date::from_ymd(next_year, next_month, 1);
        json weeks = json::array();
        json week = json::array();
        // Blank cells fill the week up to the first weekday. For example, a month starting on a
        // Wednesday (3) gets two blanks.
        for (unsigned i = 1; i < first.iso_weekday(); ++i) week.push_back({{"blank", true}});
        for (Date d = first; d < after; d = d.plus_days(1)) {
            const bool shown = d >= today && d <= last;
            json day = {{"day", d.day()},
                        {"label", std::string(WEEKDAY_NAMES[d.iso_weekday() - 1]) + " " + std::to_string(d.day()) +
                                      " " + MONTHS[d.month() - 1]},
                        {"shown", shown},
                        {"today", d == today}};
            // Deadlines are attached only to shown days, and count() is checked first so the map
            // gains no empty entries.
            if (shown && by_day.count(d.days)) day["deadlines"] = by_day[d.days];
            week.push_back(std::move(day));
            // A Sunday closes the week.
            if (d.iso_weekday() == 7) {
                weeks.push_back({{"days", std::move(week)}});
                week = json::array();
            }
        }
        // A month that ends before Sunday has its last week padded to seven cells.
        if (!week.empty()) {
            while (week.size() < 7) week.push_back({{"blank", true}});
            weeks.push_back({{"days", std::move(week)}});
        }
        months.push_back({{"label", std::string(MONTHS[first.month() - 1]) + " " + std::to_string(first.year())},
                          {"weeks", std::move(weeks)}});
        first = after;
    }
    return months;
}

// A filter or form id: absent when empty, a clear 400 when it cannot be one.
std::optional<Uuid> optional_id(const std::optional<std::string>& text, const char* what) {
    if (!text || text->empty()) return std::nullopt;
    auto id = Uuid::parse(*text);
    if (!id) throw HttpError(400, std::string("The ") + what + " is not valid.");
    return id;
}

calendar::DeadlineFilters read_filters(Request& req) {
    calendar::DeadlineFilters f;
    std::optional<std::string> project = req.query("project_id");
    // The raw query text goes through posted_project before it is parsed as an id.
    if (project) project = views::posted_project(req.session(), *project);
    f.project_id = optional_id(project, "project filter");
    f.artist_id = optional_id(req.query("artist_id"), "artist filter");
    f.campaign_id = optional_id(req.query("campaign_id"), "campaign filter");
    // An empty deadline type means no type filter.
    if (auto type = req.query("deadline_type"); type && !type->empty()) {
        f.deadline_type = db::from_value<models::DeadlineType>(*type);
        if (!f.deadline_type) throw HttpError(400, "'" + *type + "' is not a deadline type.");
    }
    return f;
}

// Everything the page shows that follows from the data, the filters and the day: the lists, the
// month grid and the choice lists of the filters and of an empty new-deadline form.
json calendar_view(db::Session& s, const calendar::DeadlineFilters& filters, const Date& today) {
    const Date last = today.plus_days(PAGE_DAYS);
    const Names names = load_names(s);
    const auto upcoming = calendar::list_deadlines(s, filters, today, last, false);
    const auto overdue = calendar::overdue(s, filters, today);

    json view = json::object();
    json up = json::array(), late = json::array();
    for (const auto& d : upcoming) up.push_back(deadline_view(d, names, today));
    for (const auto& d : overdue) late.push_back(deadline_view(d, names, today));
    view["upcoming"] = std::move(up);
    view["overdue_items"] = std::move(late);
    view["has_upcoming"] = !upcoming.empty();
    view["has_overdue"] = !overdue.empty();
    view["month_grid"] = render_template("calendar/month_grid.html", {{"months", month_grid(upcoming, today, last)}});
    view["project_options"] = views::project_field(s, filters.project_id ? filters.project_id->str() : "", false);
    view["artists"] = choice_rows(names.artists, filters.artist_id);
    view["campaigns"] = choice_rows(names.campaigns, filters.campaign_id);
    view["deadline_types"] =
        views::choices<models::DeadlineType>(filters.deadline_type ? filters.deadline_type : std::nullopt);
    // This is true when any of the four filters is set.
    view["filtered"] = filters.project_id || filters.artist_id || filters.campaign_id || filters.deadline_type;
    view["today"] = today.to_string();
    // The form's choice lists start with nothing selected; render_calendar replaces them after a
    // refused post.
    view["form_project_options"] = views::project_field(s, "", false);
    view["project_datalist"] = views::project_datalist(s);
    view["form_artists"] = choice_rows(names.artists, std::nullopt);
    view["form_campaigns"] = choice_rows(names.campaigns, std::nullopt);
    view["form_types"] = views::choices<models::DeadlineType>(std::nullopt);
    return view;
}

void render_calendar(Request& req, const calendar::DeadlineFilters& filters, int status = 200,
                     const Form* refused = nullptr) {
    auto& s = req.session();
    const Date today = local_today();
    // Written once per day, filter and change of the data; each view reads it in place.
    std::string key = "calendar.view " + today.to_string();
    for (const auto& id : {filters.project_id, filters.artist_id, filters.campaign_id})
        key += " " + (id ? id->str() : std::string("-"));
    key += " " + std::string(filters.deadline_type ? db::value_str(*filters.deadline_type) : "-");
    const auto shared = s.remembered<json>(key, [&](db::Session& s) { return calendar_view(s, filters, today); });

    json data = req.view("Calendar");
    if (refused) {
        // The new-deadline form again, with what the refused post chose.
        const Names names = load_names(s);
        // Posted ids that do not parse become nullopt, so nothing is preselected in that list.
        auto posted_id = [&](const char* name) { return Uuid::parse(refused->text(name)); };
        data["form_project_options"] = views::project_field(s, refused->text("project_id"), false);
        data["form_artists"] = choice_rows(names.artists, posted_id("artist_id"));
        data["form_campaigns"] = choice_rows(names.campaigns, posted_id("campaign_id"));
        data["form_types"] =
            views::choices<models::DeadlineType>(db::from_value<models::DeadlineType>(refused->text("deadline_type")));
        data["form"] = {{"title", refused->text("title")}, {"due_date", refused->text("due_date")}};
        data["field_errors"] = refused->error_view();
        data["error"] = refused->error_text() + " Nothing was saved.";
    }
    // The cached shared view is passed apart from the per-request data rather than copied into it.
    render(req, "calendar/index.html", std::move(data), {shared}, status);
}

void calendar_page(Request& req) { render_calendar(req, read_filters(req)); }

void create(Request& req) {
    Form f(req);
    const std::string title = text::trim(f.text("title"));
    const std::string due_text = text::trim(f.text("due_date"));
    const std::string type_text = f.text("deadline_type");
    // If any of the three required fields is missing, the request redirects without a message and
    // nothing is saved.
    if (title.empty() || due_text.empty() || type_text.empty()) return redirect(req, "/calendar");

    // All checks run before anything is returned, so every wrong field is reported at once.
    if (title.size() > TITLE_LIMIT) f.error("title", "The title may hold at most 300 characters.");
    const auto due = Date::parse(due_text);
    if (!due) f.error("due_date", "The due date must be a real date, such as 2027-03-14.");
    const auto type = db::from_value<models::DeadlineType>(type_text);
    if (!type) f.error("deadline_type", "'" + type_text + "' is not a deadline type.");
    // row is used only for its type, which decltype turns into the table to look in. Empty text
    // means no link; an id that does not parse or has no row records a field error.
    auto linked = [&](const char* field, const std::string& text, const char* message,
                      auto row) -> std::optional<Uuid> {
        if (text.empty()) return std::nullopt;
        auto id = Uuid::parse(text);
        if (!id || !db::get<decltype(row)>(req.session(), *id)) {
            f.error(field, message);
            return std::nullopt;
        }
        return id;
    };
    const auto project_id = linked("project_id", views::posted_project(req.session(), f.text("project_id")),
                                   "Choose one of the projects.", models::Project{});
    const auto artist_id = linked("artist_id", f.text("artist_id"), "Choose one of the artists.", models::Artist{});
    const auto campaign_id =
        linked("campaign_id", f.text("campaign_id"), "Choose one of the campaigns.", models::MarketingCampaign{});
    // A refused post re-renders the page with no filters and status 400.
    if (!f.ok()) return render_calendar(req, {}, 400, &f);
    // *type and *due are valid here, because f.ok() is true only when neither of them recorded an
    // error.
    calendar::create_deadline(req.session(), title, *type, *due, project_id, campaign_id, artist_id, req.user().id);
    req.flash("Deadline added.");
    redirect(req, "/calendar");
}

void complete(Request& req) {
    auto id = Uuid::parse(req.param("deadline_id"));
    if (!id) throw HttpError(404, DEADLINE_NOT_FOUND);
    // An unknown but well-formed id redirects without a message.
    if (auto deadline = db::get<Deadline>(req.session(), *id)) {
        calendar::complete_deadline(req.session(), *deadline, req.user().id);
        req.flash("Deadline '" + deadline->title + "' marked done.");
    }
    redirect(req, "/calendar");
}

void export_calendar(Request& req) {
    // The export is given empty filters and empty date bounds.
    const std::string body = calendar::export_ics(calendar::list_deadlines(req.session(), {}, {}, {}, false));
    req.set_header("Content-Disposition", "attachment; filename=\"corvalane-calendar.ics\"");
    send_text(req, body, "text/calendar; charset=utf-8");
}

}  // namespace

void register_calendar_routes(Router& router) {
    router.group({.access = Access::SIGNED_IN, .nav = "calendar"})
        .get("/calendar", calendar_page)
        .get("/calendar/export.ics", export_calendar)
        .form("/calendar/deadlines/new", create, redirect_to("/calendar"))
        .form("/calendar/deadlines/{deadline_id}/complete", complete, redirect_to("/calendar"));
}

}  // namespace corvalane::web::routes
