#pragma once
// Reads the naming conventions of producers (artist, track, stage, version, date, tempo, key)
// out of a file name. A pure function of the name: the file itself is never touched.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace corvalane::scanners {

struct ParsedFilename {
    std::string original_filename;
    std::optional<std::string> artist;
    std::optional<std::string> track;
    // One of "mix", "master", "instrumental", "acapella", "clean", "stems".
    std::optional<std::string> mix_or_master;
    std::optional<std::int64_t> version_number;
    // "v" followed by the version digits as written ("v03").
    std::optional<std::string> version_label;
    std::optional<Date> parsed_date;
    std::optional<double> bpm;
    // As written in the name ("Am", "F#m").
    std::optional<std::string> musical_key;
    // "fl_project" or absent.
    std::optional<std::string> asset_hint;
    // The pieces the name was split into.
    std::vector<std::string> raw_tokens;
};

struct StageKeyword {
    std::string_view keyword;
    std::string_view stage;
};

// Stage keywords in their order of trial.
inline constexpr std::array<StageKeyword, 7> STAGE_KEYWORDS{{
    {"MIX", "mix"},
    {"MASTER", "master"},
    {"INSTRUMENTAL", "instrumental"},
    {"ACAPELLA", "acapella"},
    {"CLEAN", "clean"},
    {"STEMS", "stems"},
    {"MASTERED", "master"},
}};

// Parses a file name; only its last path component is used. Never fails: what cannot be read
// stays absent.
ParsedFilename parse_filename(std::string_view filename);

// The JSON map stored with an asset version: "artist", "track", "mix_or_master",
// "version_number", "version_label", "date", "bpm", "musical_key", "asset_hint", in this order,
// absent values as null.
nlohmann::ordered_json as_metadata_dict(const ParsedFilename& parsed);

}  // namespace corvalane::scanners
