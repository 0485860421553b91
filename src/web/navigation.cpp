/*
 * Keeps the fixed navigation table and builds from it the JSON lists that the layout and the More
 * page render. navigation_view makes one pass over the table and puts each entry into its sidebar
 * group, into the tab bar when it has a tab label, and into the More list when it has a
 * description. One entry can land in all three lists. Groups appear in the order their names are
 * first met, so the table's order fixes both the group order and the link order.
 */
#include "web/navigation.hpp"

#include <string>
#include <vector>

namespace corvalane::web {

namespace {

using nlohmann::json;

// Line icons on a 24-unit grid, drawn with the text colour.
#define CORVALANE_LINE_ICON(body)                                                                                \
    "<svg class=\"nav-icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.75\" " \
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\">" body "</svg>"

// The empty group name is the main group, and navigation_view gives it a null label. Groups are
// matched by their text, so every entry that uses one of these constants joins the same group.
constexpr const char* MAIN = "";
constexpr const char* PLAN = "Plan & share";
constexpr const char* SYSTEM = "System";

// An entry with a null group, such as backup, stays out of the sidebar but can still be listed on
// the More page. Keys must stay unique, because navigation_view takes the last entry whose key
// matches.
constexpr NavEntry ENTRIES[] = {
    {"dashboard", "Dashboard", "/",
     CORVALANE_LINE_ICON(
         R"(<rect x="3.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="3.5" width="7" height="7" rx="1.5"/><rect x="3.5" y="13.5" width="7" height="7" rx="1.5"/><rect x="13.5" y="13.5" width="7" height="7" rx="1.5"/>)"),
     MAIN, "Home", nullptr},
    {"projects", "Projects", "/projects",
     CORVALANE_LINE_ICON(
         R"(<path d="M3.5 7.5a2 2 0 0 1 2-2h3.8l2.2 2.5h7a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z"/>)"),
     MAIN, "Projects", nullptr},
    {"releases", "Releases", "/releases",
     CORVALANE_LINE_ICON(R"(<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="2.5"/>)"), MAIN, "Releases",
     "Release dates and the readiness checklist"},
    {"scanner", "Scanner", "/scanner",
     CORVALANE_LINE_ICON(
         R"(<path d="M4 8.5V6a2 2 0 0 1 2-2h2.5M15.5 4H18a2 2 0 0 1 2 2v2.5M20 15.5V18a2 2 0 0 1-2 2h-2.5M8.5 20H6a2 2 0 0 1-2-2v-2.5M7.5 12h9"/>)"),
     MAIN, nullptr, "New files and versions found in your folders"},
    {"marketing", "Marketing", "/marketing",
     CORVALANE_LINE_ICON(
         R"(<path d="M4 10v4a1 1 0 0 0 1 1h2l6 4V5L7 9H5a1 1 0 0 0-1 1z"/><path d="M16.5 9a4 4 0 0 1 0 6M19 6.5a7.5 7.5 0 0 1 0 11"/>)"),
     PLAN, nullptr, "Campaigns, content and text drafts"},
    {"calendar", "Calendar", "/calendar",
     CORVALANE_LINE_ICON(
         R"(<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 9.5h17M8 3v4M16 3v4"/>)"),
     PLAN, "Calendar", "Deadlines and the calendar file"},
    {"delivery", "Delivery", "/delivery",
     CORVALANE_LINE_ICON(R"(<path d="M12 3.5l8 4v9l-8 4-8-4v-9z"/><path d="M4 7.5l8 4 8-4M12 11.5v9"/>)"), PLAN,
     nullptr, "Packages for clients, agencies and distributors"},
    {"analytics", "Analytics", "/analytics", CORVALANE_LINE_ICON(R"(<path d="M4 20h16M7 16v-4M12 16V7M17 16V10"/>)"),
     PLAN, nullptr, "Imported streaming figures and summaries"},
    {"backup", "Backup", "/backup",
     CORVALANE_LINE_ICON(
         R"(<path d="M12 3.5c4.7 0 8 1.3 8 3s-3.3 3-8 3-8-1.3-8-3 3.3-3 8-3z"/><path d="M4 6.5v11c0 1.7 3.3 3 8 3s8-1.3 8-3v-11M4 12c0 1.7 3.3 3 8 3s8-1.3 8-3"/>)"),
     nullptr, nullptr, "Snapshots of your database and data exports"},
    {"settings", "Settings", "/settings",
     CORVALANE_LINE_ICON(
         R"(<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/>)"),
     SYSTEM, nullptr, "Preferences and quitting Corvalane"},
    {"settings/lan", "LAN devices", "/settings/lan",
     CORVALANE_LINE_ICON(R"(<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>)"), nullptr,
     nullptr, "Pair and revoke phones on your network"},
    {"more", "More", "/more",
     R"(<svg class="nav-icon" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true"><circle cx="5.5" cy="12" r="1.5"/><circle cx="12" cy="12" r="1.5"/><circle cx="18.5" cy="12" r="1.5"/></svg>)",
     SYSTEM, "More", nullptr},
    {SEARCH_NAV_KEY, "Search", "/search",
     CORVALANE_LINE_ICON(R"(<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4 4"/>)"), nullptr, nullptr,
     "Find projects, releases and files; saved filters"},
};

#undef CORVALANE_LINE_ICON

// Must equal the key of the "more" entry in ENTRIES.
constexpr std::string_view MORE_KEY = "more";

// active and current are separate parameters so that the More tab can be highlighted without being
// marked as the current page.
json link(const NavEntry& e, std::string_view label, bool active, bool current) {
    return {{"href", e.href}, {"label", label}, {"icon", e.icon}, {"active", active}, {"current", current}};
}

}  // namespace

std::span<const NavEntry> navigation_entries() { return ENTRIES; }

json navigation_view(std::string_view active_nav) {
    // An empty active_nav becomes the search key, so search pages mark the search entry like any
    // other page.
    const std::string_view active = active_nav.empty() ? SEARCH_NAV_KEY : active_nav;
    const NavEntry* active_entry = nullptr;
    for (const auto& e : ENTRIES)
        if (e.key == active) active_entry = &e;
    // The More tab stands for every sidebar section that has no tab of its own.
    const bool under_more = active_entry && active_entry->group && !active_entry->tab_label;

    json groups = json::array();
    std::vector<std::string_view> group_names;  // parallel to `groups`, in order of appearance
    json tabs = json::array();
    json more = json::array();
    for (const auto& e : ENTRIES) {
        // current compares addresses, so it is true only for the entry found above, and for no
        // entry when the key is unknown.
        const bool current = &e == active_entry;
        if (e.group) {
            size_t g = 0;
            while (g < group_names.size() && group_names[g] != e.group) ++g;
            if (g == group_names.size()) {
                group_names.emplace_back(e.group);
                groups.push_back({{"label", *e.group ? json(e.group) : json(nullptr)}, {"links", json::array()}});
            }
            groups[g]["links"].push_back(link(e, e.label, current, current));
        }
        // Only the More entry can be active without being current, and only when under_more holds.
        if (e.tab_label) tabs.push_back(link(e, e.tab_label, current || (e.key == MORE_KEY && under_more), current));
        if (e.description) {
            json item = link(e, e.label, false, false);
            item["description"] = e.description;
            more.push_back(std::move(item));
        }
    }
    // nav_search_active compares the resolved key, so an empty active_nav also sets it.
    return {{"nav_groups", std::move(groups)},
            {"nav_tabs", std::move(tabs)},
            {"nav_more", std::move(more)},
            {"nav_search_active", active == SEARCH_NAV_KEY}};
}

}  // namespace corvalane::web
