// The shared layout, the error and offline pages, the partials and the navigation, and the rules
// every embedded web file keeps: no inline script or style (the content security policy would
// block them), no outside address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/resources.hpp"
#include "web/http.hpp"
#include "web/navigation.hpp"
#include "web/templates.hpp"

namespace corvalane::web {
namespace {

using nlohmann::json;

// Lower-cases byte by byte. Each byte passes through unsigned char because std::tolower is
// undefined for negative char values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Renders a page the way handlers do: fragment, then layout.
std::string render_page(const std::string& name, json data, const std::string& path = "/") {
    // A request with only its path set. The AppContext is static, built once for all calls with
    // two null arguments and a fixed secret. The fixed csrf_token lets tests look for
    // "csrf-token-123" in forms, and render writes the page into res.body.
    HttpRequest raw;
    raw.path = path;
    HttpResponse res;
    static const AppContext app(nullptr, nullptr, "template-test-secret");
    Request req(app, raw, res);
    req.csrf_token = "csrf-token-123";
    render(req, name, std::move(data));
    return res.body;
}

// The minimum the layout reads for a signed-in page: a user with a display name, the active
// navigation key, and LAN mode off.
json signed_in(const std::string& active_nav) {
    return {{"current_user", {{"username", "mira"}, {"display_name", "Mira Vale"}}},
            {"active_nav", active_nav},
            {"lan_mode", false}};
}

// The opening tags of an element, e.g. every "<a ...>" or "<form ...>".
std::vector<std::string> opening_tags(const std::string& html, const std::string& element) {
    // The character after "<a" must be a space, '>' or newline, so "<abbr" and "<article" are
    // skipped, and a match at the very end of the text counts as '>'. Each tag runs to the first
    // '>', even one inside a quoted value.
    std::vector<std::string> tags;
    std::string needle = "<" + element;
    for (size_t pos = html.find(needle); pos != std::string::npos; pos = html.find(needle, pos + 1)) {
        char next = pos + needle.size() < html.size() ? html[pos + needle.size()] : '>';
        if (next != ' ' && next != '>' && next != '\n') continue;
        tags.push_back(html.substr(pos, html.find('>', pos) - pos + 1));
    }
    return tags;
}

// Everything blocked by the page's security policy: returns a description of the first
// violation, or an empty string.
std::string csp_violation(const std::string& text) {
    // The checks run on lower-cased text, so "<SCRIPT" and "JavaScript:" are caught as well.
    std::string s = lower(text);
    if (s.find("<style") != std::string::npos) return "a <style> element";
    if (s.find("javascript:") != std::string::npos) return "a javascript: address";
    // A script passes only when its opening tag has " src=" and "</script>" follows the '>'
    // directly. For example, '<script src="/x.js">run()</script>' fails the second check.
    for (size_t pos = s.find("<script"); pos != std::string::npos; pos = s.find("<script", pos + 1)) {
        size_t end = s.find('>', pos);
        std::string tag = s.substr(pos, end - pos);
        if (tag.find(" src=") == std::string::npos) return "an inline <script>";
        if (s.compare(end + 1, 9, "</script>") != 0) return "a <script> with a body";
    }
    // Attributes: walk every tag (quoted values may hold '>'), look for style= and on*=.
    static const std::regex forbidden_attr(R"((^|[\s"'])(style|on[a-z]+)\s*=)");
    // The regex needs style= or an on-name= at the start, after whitespace or after a quote. That
    // keeps "data-onward=" and "data-confirm=" out, since a '-' stands before them, while onclick
    // and onload are caught. Only '<' followed by a letter opens a tag, so closing tags, comments
    // and "a < b" text are skipped.
    for (size_t pos = s.find('<'); pos != std::string::npos; pos = s.find('<', pos + 1)) {
        if (pos + 1 >= s.size() || !std::isalpha(static_cast<unsigned char>(s[pos + 1]))) continue;
        size_t end = pos + 1;
        char quote = 0;
        // Scans to the first '>' outside quotes, so '<input value="a > b" name="x">' stays one
        // tag.
        for (; end < s.size(); ++end) {
            char c = s[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        std::string tag = s.substr(pos, end - pos);
        // A tag with no whitespace has no attributes. "<body\nonload='x()'>" splits into "<body"
        // and "\nonload='x()'", which the regex matches through the newline.
        size_t name_end = tag.find_first_of(" \n\t");
        if (name_end == std::string::npos) continue;
        std::smatch m;
        std::string attrs = tag.substr(name_end);
        // m[2] is the attribute name that matched, such as onclick or style.
        if (std::regex_search(attrs, m, forbidden_attr))
            return "the attribute " + m[2].str() + "= in " + tag.substr(0, name_end);
    }
    return "";
}

// Any address outside this system: absolute http(s) URLs and protocol-relative references.
// The SVG namespace name is an identifier that nothing fetches.
std::string outside_address(const std::string& text) {
    std::string s = lower(text);
    // A match stops at whitespace, a quote, an angle bracket or ')', so a URL inside url(...) ends
    // at its parenthesis. Only the SVG and XLink namespace names are let through.
    static const std::regex absolute(R"(https?://[^\s"'<>)]*)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), absolute); it != std::sregex_iterator(); ++it) {
        std::string url = it->str();
        if (url != "http://www.w3.org/2000/svg" && url != "http://www.w3.org/1999/xlink") return url;
    }
    // Protocol-relative "//host" values in src, href, action or content, and in CSS url(), are
    // caught. Any @import counts too, even a local one such as '@import "x.css";'.
    static const std::regex relative(R"((src|href|action|content)\s*=\s*["']?//|url\(\s*["']?//|@import)");
    std::smatch m;
    if (std::regex_search(s, m, relative)) return m.str();
    return "";
}

TEST(TemplateRules, CheckersCatchWhatThePolicyBlocks) {
    const std::vector<std::string> bad = {
        "<script>alert(1)</script>",
        "<script src=\"/static/js/app.js\">run()</script>",
        "<style>p{}</style>",
        "<div style=\"color:red\">x</div>",
        "<button class=\"btn\" onclick=\"go()\">Go</button>",
        "<body\nonload='x()'>",
        "<a href=\"javascript:void(0)\">x</a>",
    };
    // Each sample hits a different branch of csp_violation, from the <style> test down to the
    // attribute regex.
    for (const auto& html : bad) EXPECT_NE(csp_violation(html), "") << html;
    const std::vector<std::string> good = {
        "<script src=\"/static/js/app.js\" defer></script>",
        "<p>Turn it on= or off; style=free text is fine outside tags</p>",
        "<button data-confirm=\"Sure?\" data-onward=\"1\">Go</button>",
        "<input value=\"a > b\" name=\"x\">",
    };
    // These pass because "on=" and "style=" outside a tag are never examined, data- attributes
    // fail the regex's lead character, and a quoted '>' does not end the tag.
    for (const auto& html : good) EXPECT_EQ(csp_violation(html), "") << html;

    EXPECT_NE(outside_address("<link href=\"https://fonts.example/x.css\">"), "");
    EXPECT_NE(outside_address("<img src=\"//cdn.example/a.png\">"), "");
    EXPECT_NE(outside_address("body { background: url(//cdn.example/a.png); }"), "");
    EXPECT_NE(outside_address("@import \"x.css\";"), "");
    EXPECT_EQ(outside_address("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg> <a href=\"/static/x\">"), "");
}

TEST(TemplateRules, EveryEmbeddedTemplateKeepsTheContentSecurityPolicy) {
    // An empty listing fails here, so the loop cannot pass without checking anything.
    auto paths = resources::list("web/templates/");
    ASSERT_FALSE(paths.empty());
    for (auto path : paths) {
        auto text = resources::find(path);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(csp_violation(std::string(*text)), "") << path;
    }
    // Besides the text scan, every template must also compile.
    check_templates();
}

TEST(TemplateRules, NoEmbeddedWebFileReferencesAnOutsideAddress) {
    size_t count = 0;
    for (const char* prefix : {"web/templates/", "web/static/"}) {
        for (auto path : resources::list(prefix)) {
            ++count;
            EXPECT_EQ(outside_address(std::string(*resources::find(path))), "") << path;
        }
    }
    // A floor on the file count, so a listing that finds almost nothing fails.
    EXPECT_GT(count, 5u);
}

TEST(TemplateRules, EveryReferencedStaticFileIsEmbedded) {
    // A reference is "/static/" followed by path characters. It must name an embedded file once
    // "web" is put in front, so "/static/js/app.js" becomes "web/static/js/app.js".
    static const std::regex ref(R"(/static/[A-Za-z0-9_./-]+)");
    for (const char* file :
         {"web/templates/layout.html", "web/static/service-worker.js", "web/static/manifest.webmanifest",
          "web/static/css/app.css", "web/templates/_styleguide.html"}) {
        auto text = resources::find(file);
        ASSERT_TRUE(text.has_value()) << file;
        std::string s(*text);
        for (auto it = std::sregex_iterator(s.begin(), s.end(), ref); it != std::sregex_iterator(); ++it) {
            std::string path = it->str();
            if (path == "/static/") continue;  // the service worker's prefix test
            EXPECT_TRUE(resources::find("web" + path).has_value()) << file << " refers to " << path;
        }
    }
}

// The declarations of the first rule whose selector line is exactly `selector`, one per line,
// trimmed; empty when there is none.
std::vector<std::string> declarations_of(const std::string& css, const std::string& selector) {
    // Only a selector line at column 0, or indented two spaces as inside a media block, followed
    // by " {" and a newline, counts. Declarations are read up to the first '}', one per line, with
    // leading spaces trimmed and blank lines dropped. Text on the same line as the '}' is not
    // kept, so "  a;\n  b;}" gives only "a;".
    std::vector<std::string> out;
    size_t at = css.find("\n" + selector + " {\n");
    if (at == std::string::npos) at = css.find("\n  " + selector + " {\n");
    if (at == std::string::npos) return out;
    const size_t open = css.find('{', at) + 1;
    const size_t close = css.find('}', open);
    std::string line;
    for (size_t i = open; i < close; ++i) {
        if (css[i] != '\n') {
            line += css[i];
            continue;
        }
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) out.push_back(line.substr(first));
        line.clear();
    }
    return out;
}

TEST(StyleSheet, TheDarkSchemeIsTheSameWhetherChosenOrTheSystems) {
    const std::string css(*resources::find("web/static/css/app.css"));
    std::vector<std::string> chosen = declarations_of(css, ":root[data-theme=\"dark\"]");
    const std::vector<std::string> system = declarations_of(css, ":root:not([data-theme=\"light\"])");
    ASSERT_FALSE(chosen.empty());
    ASSERT_FALSE(system.empty());
    // The chosen dark theme has one extra first declaration. Once that is removed, both lists must
    // match line for line and in order.
    EXPECT_EQ(chosen.front(), "color-scheme: dark;");
    chosen.erase(chosen.begin());
    EXPECT_EQ(chosen, system);
}

// Reads a big-endian 32-bit value from the four bytes starting at `at`. The caller must ensure at
// + 3 is inside s.
uint32_t be32(std::string_view s, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

TEST(OfflineShell, ManifestDescribesAnInstallableAppWithRealIcons) {
    auto manifest = json::parse(std::string(*resources::find("web/static/manifest.webmanifest")));
    EXPECT_EQ(manifest["name"], "Corvalane");
    EXPECT_EQ(manifest["start_url"], "/");
    EXPECT_EQ(manifest["display"], "standalone");
    EXPECT_TRUE(manifest.contains("short_name"));
    EXPECT_TRUE(manifest.contains("theme_color"));
    EXPECT_TRUE(manifest.contains("background_color"));
    std::vector<std::string> png_sizes;
    for (const auto& icon : manifest["icons"]) {
        std::string src = icon["src"];
        auto data = resources::find("web" + src);
        ASSERT_TRUE(data.has_value()) << src;
        // Icons that are not PNG are only checked to exist.
        if (icon["type"] != "image/png") continue;
        // In a PNG the bytes at 1..3 are "PNG", and the IHDR width and height sit at bytes 16 and
        // 20 as big-endian values. That is why at least 24 bytes are needed. A 192-by-192 icon
        // gives "192x192", which must equal the manifest's sizes string.
        ASSERT_GT(data->size(), 24u);
        ASSERT_EQ(data->substr(1, 3), "PNG") << src;
        std::string actual = std::to_string(be32(*data, 16)) + "x" + std::to_string(be32(*data, 20));
        EXPECT_EQ(actual, icon["sizes"].get<std::string>()) << src;
        png_sizes.push_back(actual);
    }
    // Both the 192 and 512 PNG sizes must be present.
    EXPECT_NE(std::find(png_sizes.begin(), png_sizes.end(), "192x192"), png_sizes.end());
    EXPECT_NE(std::find(png_sizes.begin(), png_sizes.end(), "512x512"), png_sizes.end());
}

TEST(OfflineShell, ServiceWorkerCachesTheShellAndNeverPostsOrPages) {
    std::string sw(*resources::find("web/static/service-worker.js"));
    for (const char* cached :
         {"\"/offline.html\"", "\"/static/css/app.css\"", "\"/static/js/app.js\"", "\"/static/manifest.webmanifest\""})
        EXPECT_NE(sw.find(cached), std::string::npos) << cached;
    // These are substring checks on the source text: the worker must skip non-GET requests and
    // must delete old caches.
    EXPECT_NE(sw.find("request.method !== \"GET\""), std::string::npos);
    EXPECT_NE(sw.find("caches.delete"), std::string::npos);
    // Only the offline page and static files are ever written to the cache.
    EXPECT_EQ(sw.find("cache.put(event.request"), std::string::npos);
    std::string js(*resources::find("web/static/js/app.js"));
    EXPECT_NE(js.find("register(\"/service-worker.js\""), std::string::npos);
    // app.js must register the worker and contain no console call at all.
    EXPECT_EQ(js.find("console."), std::string::npos);
}

TEST(Layout, SignedInPageHasNavigationUserAndLogoutWithCsrfToken) {
    json data = signed_in("releases");
    data["title"] = "Night <Drive>";
    data["current_user"]["display_name"] = "Mira <Vale>";
    data["flash"] = "Release saved.";
    std::string html = render_page("_styleguide.html", data, "/releases");

    EXPECT_NE(html.find("<title>Night &lt;Drive&gt; · Corvalane</title>"), std::string::npos);
    EXPECT_NE(html.find("Mira &lt;Vale&gt;"), std::string::npos);
    EXPECT_EQ(html.find("Mira <Vale>"), std::string::npos);
    EXPECT_NE(html.find("Release saved."), std::string::npos);
    EXPECT_NE(html.find("class=\"page-title\">Night Drive</h1>"), std::string::npos);  // the fragment
    for (const char* asset :
         {"href=\"/static/css/app.css\"", "href=\"/static/manifest.webmanifest\"", "src=\"/static/js/app.js\" defer"})
        EXPECT_NE(html.find(asset), std::string::npos) << asset;
    // Every navigation href, including search, must appear somewhere on the signed-in page.
    for (const char* href : {"/", "/projects", "/releases", "/scanner", "/marketing", "/calendar", "/delivery",
                             "/analytics", "/settings", "/more", "/search"})
        EXPECT_NE(html.find("href=\"" + std::string(href) + "\""), std::string::npos) << href;
    EXPECT_NE(html.find("action=\"/search\""), std::string::npos);
    EXPECT_EQ(html.find(">LAN mode</span>"), std::string::npos);

    size_t logout_forms = 0;
    // Each logout form, found by its action, is cut out from the nearest "<form" before it to the
    // next "</form>". It must post and carry the hidden token that render_page set.
    for (size_t pos = html.find("action=\"/logout\""); pos != std::string::npos;
         pos = html.find("action=\"/logout\"", pos + 1)) {
        ++logout_forms;
        size_t start = html.rfind("<form", pos);
        std::string form = html.substr(start, html.find("</form>", pos) - start);
        EXPECT_NE(form.find("method=\"post\""), std::string::npos);
        EXPECT_NE(form.find("<input type=\"hidden\" name=\"csrf_token\" value=\"csrf-token-123\">"), std::string::npos);
    }
    EXPECT_GE(logout_forms, 1u);

    data["lan_mode"] = true;
    EXPECT_NE(render_page("_styleguide.html", data).find(">LAN mode</span>"), std::string::npos);
}

TEST(Layout, OnlyTheActiveEntryIsMarkedCurrent) {
    // Each pair is an active_nav key and the href that must be current. An empty key makes the
    // search link current.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dashboard", "/"},          {"projects", "/projects"}, {"releases", "/releases"}, {"scanner", "/scanner"},
        {"marketing", "/marketing"}, {"calendar", "/calendar"}, {"delivery", "/delivery"}, {"analytics", "/analytics"},
        {"settings", "/settings"},   {"more", "/more"},         {"", "/search"},
    };
    for (const auto& [nav, active_href] : cases) {
        std::string html = render_page("offline.html", signed_in(nav));
        size_t current = 0;
        // Only links with the nav-link, tab-link or topbar-link class count. Each must carry
        // aria-current="page" exactly when its href is the active one, so a link marked current
        // under the wrong key fails.
        for (const auto& tag : opening_tags(html, "a")) {
            bool is_nav = tag.find("class=\"nav-link") != std::string::npos ||
                          tag.find("class=\"tab-link") != std::string::npos ||
                          tag.find("class=\"topbar-link") != std::string::npos;
            if (!is_nav) continue;
            bool is_current = tag.find("aria-current=\"page\"") != std::string::npos;
            bool is_active_entry = tag.find("href=\"" + active_href + "\"") != std::string::npos;
            if (is_current) ++current;
            EXPECT_EQ(is_current, is_active_entry) << "active_nav '" << nav << "': " << tag;
        }
        // At least one current link is required, because the same href can appear in the sidebar,
        // tab bar or top bar.
        EXPECT_GE(current, 1u) << nav;
    }
}

TEST(Layout, SignedOutPagesGetTheFrameWithoutNavigation) {
    // Without current_user the page gets the frame only: no logout form, no navigation links and
    // no aria-current. The detail text is still escaped.
    std::string html = render_page(
        "error.html", {{"status_code", 404}, {"detail", "Project <not> found"}, {"return_path", "/projects"}},
        "/projects/x");
    EXPECT_NE(html.find("<title>Corvalane</title>"), std::string::npos);
    EXPECT_NE(html.find("Corvalane</span>"), std::string::npos);
    EXPECT_NE(html.find("404"), std::string::npos);
    EXPECT_NE(html.find("Project &lt;not&gt; found"), std::string::npos);
    EXPECT_NE(html.find("href=\"/projects\""), std::string::npos);  // back to return_path
    EXPECT_EQ(html.find("action=\"/logout\""), std::string::npos);
    EXPECT_EQ(html.find("href=\"/releases\""), std::string::npos);
    EXPECT_EQ(html.find("aria-current"), std::string::npos);
    EXPECT_EQ(csp_violation(html), "");

    // Even with empty data, the offline page keeps the layout's stylesheet and shows its retry
    // link.
    std::string offline = render_page("offline.html", json::object(), "/offline.html");
    EXPECT_NE(offline.find("data-offline"), std::string::npos);
    EXPECT_NE(offline.find("Try again</a>"), std::string::npos);
    EXPECT_EQ(offline.find("action=\"/logout\""), std::string::npos);
    EXPECT_NE(offline.find("href=\"/static/css/app.css\""), std::string::npos);
}

TEST(Layout, ErrorKeysShowOnceAsAlerts) {
    // The error must appear once, escaped, in a danger alert; find equal to rfind proves there is
    // a single copy.
    json data = signed_in("projects");
    data["error"] = "Enter a <title>.";
    std::string html = render_page("offline.html", data);
    EXPECT_NE(html.find("<div class=\"alert alert-danger\" role=\"alert\">Enter a &lt;title&gt;.</div>"),
              std::string::npos);
    EXPECT_EQ(html.find("Enter a &lt;title&gt;."), html.rfind("Enter a &lt;title&gt;."));
    EXPECT_EQ(html.find("alert-success"), std::string::npos);
    // Without either key the message region stays empty (it collapses with :empty).
    EXPECT_NE(render_page("offline.html", signed_in("projects")).find("<div class=\"messages\"></div>"),
              std::string::npos);
}

TEST(Layout, EachPageKeepsItsOwnTitleUserAndMessages) {
    // The layout is rendered once for pages with the same values and reused; whatever differs
    // from one page to the next must still show.
    auto page = [](json title, const std::string& user, const char* flash = nullptr) {
        // A null title leaves the key out and an empty string sets it. The first gives
        // "<title>Corvalane</title>" and the second "<title> · Corvalane</title>".
        json data = signed_in("projects");
        if (!title.is_null()) data["title"] = std::move(title);
        data["current_user"]["display_name"] = user;
        if (flash) data["flash"] = flash;
        return render_page("offline.html", data);
    };
    // Two rounds, so the second renders pages the same as ones already rendered. A layout reused
    // with stale values would show the wrong title, user or flash.
    for (int round = 0; round < 2; ++round) {
        const std::string a = page("Night <Drive>", "Mira Vale");
        EXPECT_NE(a.find("<title>Night &lt;Drive&gt; · Corvalane</title>"), std::string::npos);
        EXPECT_NE(a.find(">Mira Vale<"), std::string::npos);
        const std::string b = page("Second & Last", "Mira Vale");
        EXPECT_NE(b.find("<title>Second &amp; Last · Corvalane</title>"), std::string::npos);
        EXPECT_EQ(b.find("Night"), std::string::npos);
        EXPECT_NE(page(json(), "Mira Vale").find("<title>Corvalane</title>"), std::string::npos);
        EXPECT_NE(page(json(""), "Mira Vale").find("<title> · Corvalane</title>"), std::string::npos);
        const std::string other = page("Night <Drive>", "Ola Berg");
        EXPECT_NE(other.find(">Ola Berg<"), std::string::npos);
        EXPECT_EQ(other.find("Mira Vale"), std::string::npos);
        const std::string flashed = page("Night <Drive>", "Mira Vale", "Saved.");
        EXPECT_NE(flashed.find("role=\"status\">Saved.</div>"), std::string::npos);
        // The page right after the flashed one must not show the flash.
        EXPECT_EQ(page("Night <Drive>", "Mira Vale").find("Saved."), std::string::npos);
    }
}

// ---- partials ----------------------------------------------------------------------------------

// The message of the error that compiling the text raises, or "" when it compiles.
std::string compile_error(const std::string& source, const std::string& name = "test/page.html") {
    // Renders with empty data. Only runtime_error becomes a message; any other exception escapes
    // and fails the test.
    try {
        render_template_source(name, source, json::object());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Partials, BrokenIncludesFailCompilingWithAMessageNamingTemplateAndPartial) {
    struct Case {
        std::string source;
        std::vector<std::string> message;  // parts of the expected message
    };
    // Every listed fragment must appear in the error: an unknown partial, an include outside
    // partials/, an unknown argument, an unquoted value, an unclosed quote, a repeated argument,
    // an unclosed tag and an empty name. After the loop, a page named partials/csrf_input that
    // includes itself must report the cycle.
    const std::vector<Case> cases = {
        {"<p>{{> partials/no_such_thing}}</p>", {"test/page.html", "unknown partial partials/no_such_thing"}},
        {"{{> catalog/project_form}}", {"only templates under partials/ are partials"}},
        {"{{> partials/brand_mark clas=\"brand\"}}", {"partials/brand_mark takes no argument clas"}},
        {"{{> partials/brand_mark class=brand}}", {"malformed argument"}},
        {"{{> partials/brand_mark class=\"brand}}", {"argument class of partials/brand_mark is not closed"}},
        {"{{> partials/brand_mark class=\"a\" class=\"b\"}}", {"given twice"}},
        {"{{> partials/csrf_input", {"not closed"}},
        {"{{>}}", {"without a partial name"}},
    };
    for (const auto& c : cases) {
        std::string error = compile_error(c.source);
        for (const auto& part : c.message)
            EXPECT_NE(error.find(part), std::string::npos) << c.source << " gave: " << error;
    }
    // Inclusion cycles end with a message instead of recursing.
    EXPECT_NE(compile_error("{{> partials/csrf_input}}", "partials/csrf_input").find("includes itself"),
              std::string::npos);
    // Every embedded template, partials included, compiles.
    EXPECT_NO_THROW(check_templates());
}

TEST(Partials, AnIncludedPartialReadsThePageDataWhereItStands) {
    // The first forms entry has no csrf_token, so the partial finds the outer one. The second
    // entry's own value takes its place, so the partial reads the data at the point where it is
    // included.
    const json data = {{"csrf_token", "outer"}, {"forms", json::array({json::object(), {{"csrf_token", "inner"}}})}};
    std::string html =
        render_template_source("test/page.html", "{{#forms}}<form>{{> partials/csrf_input}}</form>{{/forms}}", data);
    EXPECT_EQ(html,
              "<form><input type=\"hidden\" name=\"csrf_token\" value=\"outer\"></form>"
              "<form><input type=\"hidden\" name=\"csrf_token\" value=\"inner\"></form>");
    // The partial takes the place of the include; its last line break and its comment go.
    html = render_template_source("test/page.html", "<div>\n  {{> partials/brand_mark class=\"brand\"}}\n</div>", {});
    // The include's two-space indent comes before the partial's first line. The partial's own last
    // line break is dropped, so the include line's break comes right after "</a>".
    EXPECT_EQ(html.substr(0, 35), "<div>\n  <a class=\"brand\" href=\"/\">\n");
    EXPECT_NE(html.find("\n  <span>Corvalane</span>\n</a>\n</div>"), std::string::npos) << html;
    // Lines with only argument sections leave no empty lines behind.
    html = render_template_source("test/page.html", "{{> partials/form_field id=\"t\" name=\"title\" label=\"Title\"}}",
                                  {});
    // With no value, help or errors the field has no value attribute and no help paragraph, and no
    // blank lines are left behind.
    EXPECT_EQ(html,
              "<div class=\"field\">\n  <label for=\"t\">Title</label>\n  <input id=\"t\" name=\"title\">\n</div>");
}

TEST(Partials, FormFieldTiesItsErrorToTheControl) {
    // An argument value may hold a tag such as {{form.bpm}}, which is filled from page data and
    // escaped. attrs is single-quoted so it can carry double-quoted attribute text, which is
    // written into the input as given.
    const std::string field =
        "{{> partials/form_field id=\"edit-bpm\" name=\"bpm\" label=\"BPM\" value=\"{{form.bpm}}\" "
        "attrs='inputmode=\"decimal\"' help=\"A number.\"}}";
    json data = {{"form", {{"bpm", "fast <one>"}}}};
    std::string html = render_template_source("test/page.html", field, data);
    EXPECT_NE(html.find("<div class=\"field\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<label for=\"edit-bpm\">BPM</label>"), std::string::npos);
    EXPECT_NE(html.find("<input id=\"edit-bpm\" name=\"bpm\" value=\"fast &lt;one&gt;\" inputmode=\"decimal\">"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<p class=\"field-help\">A number.</p>"), std::string::npos);
    EXPECT_EQ(html.find("aria-invalid"), std::string::npos);
    EXPECT_EQ(html.find("field-error"), std::string::npos);

    // With field_errors.bpm set, the field gets is-invalid, aria-invalid and aria-describedby
    // "<id>-error", plus an error paragraph with that id. For example, "edit-bpm" gives
    // "edit-bpm-error".
    data["field_errors"] = {{"bpm", "Enter a <number>."}};
    html = render_template_source("test/page.html", field, data);
    EXPECT_NE(html.find("<div class=\"field is-invalid\">"), std::string::npos) << html;
    EXPECT_NE(html.find("inputmode=\"decimal\" aria-invalid=\"true\" aria-describedby=\"edit-bpm-error\">"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<p class=\"field-error\" id=\"edit-bpm-error\">Enter a &lt;number&gt;.</p>"),
              std::string::npos)
        << html;

    // A select over a choice list and a textarea share the label and the error.
    const std::string select =
        "{{> partials/form_field id=\"s\" name=\"state\" label=\"State\" options=\"states\" blank=\"Any\"}}"
        "{{> partials/form_field id=\"n\" name=\"notes\" label=\"Notes\" textarea=\"yes\" value=\"{{notes}}\"}}";
    // options names a list in page data of value, label and selected objects, and blank adds a
    // first option with an empty value. textarea="yes" switches the control to a textarea whose
    // body is the escaped value.
    html = render_template_source("test/page.html", select,
                                  {{"states", json::array({{{"value", "MIX"}, {"label", "Mix"}, {"selected", true}}})},
                                   {"notes", "a & b"},
                                   {"field_errors", {{"notes", "Too long."}}}});
    EXPECT_NE(html.find("<select id=\"s\" name=\"state\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"\">Any</option>"), std::string::npos);
    EXPECT_NE(html.find("<option value=\"MIX\" selected>Mix</option>"), std::string::npos);
    EXPECT_NE(html.find("<textarea id=\"n\" name=\"notes\" aria-invalid=\"true\" aria-describedby=\"n-error\">a &amp; "
                        "b</textarea>"),
              std::string::npos)
        << html;
    EXPECT_EQ(csp_violation(html), "");
}

TEST(Partials, StyleGuideShowsTheRealPartials) {
    // The style guide's BPM field uses the id "sg-bpm", so its error id is "sg-bpm-error".
    json data = signed_in("more");
    data["field_errors"] = {{"bpm", "Enter a number, such as 104 or 98.5."}};
    std::string html = render_page("_styleguide.html", data);
    EXPECT_NE(html.find("<div class=\"field is-invalid\">\n  <label for=\"sg-bpm\">BPM</label>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("aria-describedby=\"sg-bpm-error\""), std::string::npos);
    EXPECT_NE(html.find("<p class=\"field-error\" id=\"sg-bpm-error\">Enter a number, such as 104 or 98.5.</p>"),
              std::string::npos);
    EXPECT_NE(html.find("<input type=\"hidden\" name=\"csrf_token\" value=\"csrf-token-123\">"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"nav-link\" href=\"/backup\">"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"brand\" href=\"/\">"), std::string::npos);
    EXPECT_EQ(csp_violation(html), "");
}

// ---- navigation --------------------------------------------------------------------------------

TEST(Navigation, OneTableFeedsSidebarTabBarAndMorePage) {
    // One call builds the labelled groups, the tabs and the More list. The first group's null
    // label is recorded as "".
    json nav = navigation_view("dashboard");
    std::vector<std::string> groups, sidebar, tabs, more;
    for (const auto& g : nav["nav_groups"]) {
        groups.push_back(g["label"].is_null() ? "" : g["label"].get<std::string>());
        for (const auto& l : g["links"]) sidebar.push_back(l["href"]);
    }
    for (const auto& l : nav["nav_tabs"]) tabs.push_back(l["label"]);
    for (const auto& l : nav["nav_more"]) more.push_back(l["href"]);
    EXPECT_EQ(groups, (std::vector<std::string>{"", "Plan & share", "System"}));
    EXPECT_EQ(sidebar, (std::vector<std::string>{"/", "/projects", "/releases", "/scanner", "/marketing", "/calendar",
                                                 "/delivery", "/analytics", "/settings", "/more"}));
    EXPECT_EQ(tabs, (std::vector<std::string>{"Home", "Projects", "Releases", "Calendar", "More"}));
    EXPECT_EQ(more, (std::vector<std::string>{"/releases", "/scanner", "/marketing", "/calendar", "/delivery",
                                              "/analytics", "/backup", "/settings", "/settings/lan", "/search"}));
    // Every More entry needs a non-empty description.
    for (const auto& l : nav["nav_more"]) EXPECT_FALSE(l["description"].get<std::string>().empty()) << l["href"];
    // Every entry's key is unique and its icon is an svg of the nav-icon class.
    std::vector<std::string_view> keys;
    // Uniqueness is checked by counting the key among those already seen. Every icon must start
    // with an svg of class nav-icon and also pass the CSP check.
    for (const auto& e : navigation_entries()) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), e.key), 0) << e.key;
        keys.push_back(e.key);
        EXPECT_EQ(e.icon.rfind("<svg class=\"nav-icon\"", 0), 0u) << e.key;
        EXPECT_EQ(csp_violation(std::string(e.icon)), "") << e.key;
    }
}

TEST(Navigation, TheMoreTabStandsForSidebarSectionsWithoutATab) {
    // active_nav: whether the More tab is highlighted, and the tab that is current.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"dashboard", false, "/"},
        {"projects", false, "/projects"},
        {"calendar", false, "/calendar"},
        {"more", true, "/more"},
        {"scanner", true, ""},
        {"marketing", true, ""},
        {"delivery", true, ""},
        {"analytics", true, ""},
        {"settings", true, ""},
        {"", false, ""},
        {"nonsense", false, ""},
    };
    // Each tuple holds the key, whether the More tab lights up, and the href of the current tab
    // ("" for none). Sections without a tab, such as scanner or settings, light More but make no
    // tab current, while "more" itself makes More both active and current.
    for (const auto& [active_nav, more_active, current_tab] : cases) {
        json nav = navigation_view(active_nav);
        std::string current;
        for (const auto& tab : nav["nav_tabs"]) {
            if (tab["current"].get<bool>()) current = tab["href"];
            // Apart from More, a tab is active exactly when it is current.
            if (tab["href"] == "/more")
                EXPECT_EQ(tab["active"].get<bool>(), more_active) << active_nav;
            else
                EXPECT_EQ(tab["active"], tab["current"]) << active_nav;
        }
        EXPECT_EQ(current, current_tab) << active_nav;
        // Search is active only for the empty key; a key such as "nonsense" matches nothing at
        // all.
        EXPECT_EQ(nav["nav_search_active"].get<bool>(), active_nav.empty()) << active_nav;
        for (const auto& l : nav["nav_more"])
            EXPECT_FALSE(l["active"].get<bool>() || l["current"].get<bool>()) << active_nav;
    }
    // In the page: the highlighted More tab is not marked as the current page.
    std::string html = render_page("offline.html", signed_in("scanner"));
    EXPECT_NE(html.find("<a class=\"tab-link is-active\" href=\"/more\">"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"nav-link is-active\" href=\"/scanner\" aria-current=\"page\">"), std::string::npos);
    html = render_page("offline.html", signed_in(""));
    EXPECT_NE(html.find("<form class=\"sidebar-search is-active\""), std::string::npos);
    EXPECT_NE(html.find("<a class=\"topbar-link is-active\" href=\"/search\" aria-current=\"page\">"),
              std::string::npos);
    EXPECT_NE(html.find("<a class=\"tab-link\" href=\"/more\">"), std::string::npos);
}

TEST(Navigation, MorePageListsEverySectionButNoneAsCurrent) {
    // Every entry with a description must appear as a list item with its label and description.
    // The expected opening tag ends right after href, so no item may carry aria-current even
    // though active_nav is "more".
    std::string html = render_page("dashboard/more.html", signed_in("more"), "/more");
    for (const auto& e : navigation_entries()) {
        if (!e.description) continue;
        EXPECT_NE(html.find("<a class=\"list-item\" href=\"" + std::string(e.href) + "\">"), std::string::npos)
            << e.href;
        EXPECT_NE(html.find("<span class=\"list-title\">" + std::string(e.label) + "</span><span class=\"list-meta\">" +
                            std::string(e.description) + "</span>"),
                  std::string::npos)
            << e.href;
    }
    EXPECT_EQ(csp_violation(html), "");
}

}  // namespace
}  // namespace corvalane::web
