#pragma once
// Marketing drafts from fixed text templates: the draft context (a flat map of the values the
// producer confirmed on a project and, when given, its release) and the sixteen templates, one
// per draft type. A template states nothing that is not in the context: a missing value renders
// as PLACEHOLDER, and what needs the producer's own words is a bracketed instruction.
//
// The template texts are files under web/templates/marketing/drafts/, embedded in the binary and
// compiled once per process. A marker {key} inserts the context value unchanged and
// {key without spaces} inserts it with every space removed (for hashtags); braces mean nothing
// else in a template.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "db/session.hpp"
#include "models/catalog.hpp"
#include "models/enums.hpp"
#include "models/release.hpp"

namespace corvalane::services::marketing {

inline constexpr std::string_view PLACEHOLDER = "[fill in]";
// Stored with every generated draft.
inline constexpr std::string_view TEMPLATE_VERSION = "1";

// Context key to text.
using DraftContext = std::map<std::string, std::string, std::less<>>;

// The context of a project and, when `release` is given, of that release: every release-related
// key then comes from the release alone. Reads the project's artist; changes nothing.
DraftContext build_project_context(db::Session& session, const models::Project& project,
                                   const models::Release* release = nullptr);

struct RenderedDraft {
    std::string title;
    std::string body;
};

// The title and body of the draft type's template over the context; a key missing from the
// context renders as the placeholder. Throws ValueError "No template registered for {type}" for
// a type without a template.
RenderedDraft render(models::MarketingDraftType draft_type, const DraftContext& context);

// One row of the template table.
struct DraftTemplate {
    models::MarketingDraftType type;
    std::string_view title;                  // the title's template: the kind's label, " -- ", {title}
    std::string_view file;                   // the body's template, under web/templates/marketing/drafts/
    std::span<const std::string_view> keys;  // the context keys the body reads, each at least once
};

// The table, in the order of the draft types.
std::span<const DraftTemplate> draft_templates();

// The kind's label, the title before " -- " ("Sync Pitch"); the type's value when it has no
// template.
std::string draft_type_label(models::MarketingDraftType draft_type);

// Compiles every template now (otherwise the first render does); throws std::runtime_error
// naming the file for a missing file, an unknown key, a marker that is not closed, or a listed
// key that the body never reads.
void check_draft_templates();

}  // namespace corvalane::services::marketing
