#pragma once
// The navigation of the signed-in pages from one table: the sidebar with its groups, the phone tab
// bar and the More page's list of every section. The layout and the More page render the lists of
// navigation_view() through the partial "partials/nav_link".
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

namespace corvalane::web {

struct NavEntry {
    std::string_view key;     // the active_nav value of the pages that mark this entry ("settings/lan")
    std::string_view label;   // "Dashboard"
    std::string_view href;    // "/"
    std::string_view icon;    // inline svg markup with the class "nav-icon"
    const char* group;        // sidebar group: "" the main group, "Plan & share", "System"; nullptr: not in the sidebar
    const char* tab_label;    // label in the phone tab bar ("Home"); nullptr: not in the tab bar
    const char* description;  // the one line under it on the More page; nullptr: not listed there
};

// Every entry, in the order in which the sidebar, the tab bar and the More page list them.
std::span<const NavEntry> navigation_entries();

// The key of the search page, whose pages pass the empty string as active_nav.
inline constexpr std::string_view SEARCH_NAV_KEY = "search";

// What the layout and the More page read, for a page whose active entry is `active_nav` (the
// empty string stands for the search page):
//   nav_groups         [{label, links: [link]}]: the sidebar groups in order; label is null for the
//                      main group
//   nav_tabs           [link]: the phone tab bar, each with its tab label
//   nav_more           [link]: the More page's list, each also with its description
//   nav_search_active  true on the search page (the sidebar search box and the top bar's search
//                      link are marked)
// A link is {href, label, icon, active, current}. `current` marks the active entry
// (aria-current="page"); `active` highlights it (is-active). The tab bar's More tab is also
// highlighted, without being current, when the active entry sits in the sidebar but has no tab of
// its own. The More page's links are never highlighted. An unknown key marks nothing.
nlohmann::json navigation_view(std::string_view active_nav);

}  // namespace corvalane::web
