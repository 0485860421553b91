/*
 * Table tests of parse_filename. Each row gives a file name and the expected value of every parsed
 * field. Further tests check raw_tokens and the JSON that as_metadata_dict yields through
 * json_out::dumps. An absent field in a row is nullopt, so a row fails both when a value is
 * missing and when an extra one appears.
 */
#include "scanners/filename_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_out.hpp"

namespace corvalane::scanners {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// The fields follow the order of the row initializers: name first, then the expected parser
// fields, with stage meaning mix_or_master.
struct Case {
    // Some rows get an artist from leftover tokens: "Track_v1000" gives artist "Track" and track
    // "v1000", and "Demo_Mix2" gives "Demo" and "Mix2".
    string name;
    optional<string> artist;
    // Separators other than underscores become spaces in the track, as "my-song.final_v2" gives
    // "my song final".
    optional<string> track;
    // Stage words are lowercased. "MASTER_MIX" ends as "mix", "Mastered" as "master", and
    // "(clean)" as "clean".
    optional<string> stage;
    // Digits that overflow int64, as in v999…, keep version_label but leave the number absent.
    optional<int64_t> version;
    optional<string> label;
    // Only real dates are kept. 2026-13-45 and 0000-01-01 are dropped, and leap day 2024-02-29 is
    // kept. Dates joined to other text, as in "12024-01-01" or "Take2026-02-29x", stay as name
    // text.
    optional<string> date;
    // Both "120BPM" and "97 bpm" are read. With two BPM tokens, 95 is kept.
    optional<double> bpm;
    // "Am", "F#m" and "Bbm" count as keys; "Amaj" does not and becomes the track.
    optional<string> key;
    // "fl_project" comes from _FL_v… with .flp or .zip. In "_FL_v3.flp" nothing precedes FL, so
    // there is no hint and "FL" becomes the track.
    optional<string> hint;
};

// Every field is compared, so each row also says what must stay absent.
const std::vector<Case> CASES = {
    // The four conventions.
    {"Artist_TrackName_MIX_v03_2026-07-19.wav", "Artist", "TrackName", "mix", 3, "v03", "2026-07-19", nullopt, nullopt,
     nullopt},
    {"Artist - Track Name - Master v2.wav", "Artist", "Track Name", "master", 2, "v2", nullopt, nullopt, nullopt,
     nullopt},
    {"TrackName_Instrumental_120BPM_Am.wav", nullopt, "TrackName", "instrumental", nullopt, nullopt, nullopt, 120.0,
     "Am", nullopt},
    {"TrackName_FL_v12.flp", nullopt, "TrackName", nullopt, 12, "v12", nullopt, nullopt, nullopt, "fl_project"},
    // Edge cases.
    {"Song_MASTER_MIX.wav", nullopt, "Song", "mix", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Track_Mastered.wav", nullopt, "Track", "master", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Song_2026-13-45_mix.wav", nullopt, "Song", "mix", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Track_v1000.wav", "Track", "v1000", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Track_FL_V005.flp", nullopt, "Track", nullopt, 5, "v005", nullopt, nullopt, nullopt, "fl_project"},
    {"x_FL_v3.zip", nullopt, "x", nullopt, 3, "v3", nullopt, nullopt, nullopt, "fl_project"},
    {"Beat_140bpm_F#m_v1.wav", nullopt, "Beat", nullopt, 1, "v1", nullopt, 140.0, "F#m", nullopt},
    {"Beat_95BPM_Amaj.wav", "Beat", "Amaj", nullopt, nullopt, nullopt, nullopt, 95.0, nullopt, nullopt},
    {"Song_95BPM_x_120BPM_Am.wav", "Song", "x", nullopt, nullopt, nullopt, nullopt, 95.0, "Am", nullopt},
    {"Am_120BPM_Am.wav", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, 120.0, "Am", nullopt},
    {"Song 120 BPM Am.wav", nullopt, "Song 120 BPM Am", nullopt, nullopt, nullopt, nullopt, 120.0, "Am", nullopt},
    {"my-song.final_v2.wav", nullopt, "my song final", nullopt, 2, "v2", nullopt, nullopt, nullopt, nullopt},
    {"PRJ-0001_mix_v01.wav", nullopt, "PRJ 0001", "mix", 1, "v01", nullopt, nullopt, nullopt, nullopt},
    {"Artist - .wav", "Artist", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Demo_Mix2.wav", "Demo", "Mix2", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    // Further boundaries of the patterns.
    {"/music/in progress/Artist_Song_STEMS.zip", "Artist", "Song", "stems", nullopt, nullopt, nullopt, nullopt, nullopt,
     nullopt},
    {"Song_V07_bb_97 bpm__Bbm (clean).wav", "Song", "bb", "clean", 7, "v07", nullopt, 97.0, "Bbm", nullopt},
    {"Take2026-02-29x_1999-02-28.wav", "Take2026 02 29x", "1999 02 28", nullopt, nullopt, nullopt, nullopt, nullopt,
     nullopt, nullopt},
    {"Take_2024-02-29_Acapella.wav", nullopt, "Take", "acapella", nullopt, nullopt, "2024-02-29", nullopt, nullopt,
     nullopt},
    {"12024-01-01_Song.wav", "12024 01 01", "Song", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Song_0000-01-01.wav", nullopt, "Song", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"_FL_v3.flp", nullopt, "FL", nullopt, 3, "v3", nullopt, nullopt, nullopt, nullopt},
    {".hidden_mix", nullopt, "hidden", "mix", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
    {"Song_FL_v99999999999999999999999.flp", nullopt, "Song", nullopt, nullopt, "v99999999999999999999999", nullopt,
     nullopt, nullopt, "fl_project"},
    {"", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
};

TEST(ParseFilename, ReadsEveryConventionAndEdgeCase) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ParsedFilename p = parse_filename(c.name);
        EXPECT_EQ(p.original_filename, c.name);
        EXPECT_EQ(p.artist, c.artist);
        EXPECT_EQ(p.track, c.track);
        EXPECT_EQ(p.mix_or_master, c.stage);
        EXPECT_EQ(p.version_number, c.version);
        EXPECT_EQ(p.version_label, c.label);
        // The date is compared as its string form, so the table can hold plain text.
        EXPECT_EQ(p.parsed_date ? optional<string>(p.parsed_date->to_string()) : nullopt, c.date);
        EXPECT_EQ(p.bpm, c.bpm);
        EXPECT_EQ(p.musical_key, c.key);
        EXPECT_EQ(p.asset_hint, c.hint);
    }
}

TEST(ParseFilename, RawTokensAreThePiecesBeforeFiltering) {
    using V = std::vector<string>;
    // Tokens are the pieces split on underscores or " - ", trimmed, with empty pieces dropped.
    // Stage and version words are still present at this point.
    EXPECT_EQ(parse_filename("Artist_TrackName_MIX_v03_2026-07-19.wav").raw_tokens,
              (V{"Artist", "TrackName", "MIX", "v03", "2026-07-19"}));
    EXPECT_EQ(parse_filename("__a__b_.wav").raw_tokens, (V{"a", "b"}));
    EXPECT_EQ(parse_filename("Artist - Track Name - Master v2.wav").raw_tokens,
              (V{"Artist", "Track Name", "Master v2"}));
    EXPECT_EQ(parse_filename(" - A -  - B - .wav").raw_tokens, (V{"A", "B"}));
    // A name matched by the FL project pattern yields no raw tokens at all.
    EXPECT_TRUE(parse_filename("TrackName_FL_v12.flp").raw_tokens.empty());
}

TEST(ParseFilename, MetadataDictHasFixedKeysInOrder) {
    // Every key is written, as null when absent, in one fixed order. A whole-number BPM is written
    // as 120.0.
    EXPECT_EQ(json_out::dumps(as_metadata_dict(parse_filename("Artist_TrackName_MIX_v03_2026-07-19.wav"))),
              "{\"artist\": \"Artist\", \"track\": \"TrackName\", \"mix_or_master\": \"mix\", \"version_number\": 3, "
              "\"version_label\": \"v03\", \"date\": \"2026-07-19\", \"bpm\": null, \"musical_key\": null, "
              "\"asset_hint\": null}");
    EXPECT_EQ(
        json_out::dumps(as_metadata_dict(parse_filename("TrackName_Instrumental_120BPM_Am.wav"))),
        "{\"artist\": null, \"track\": \"TrackName\", \"mix_or_master\": \"instrumental\", \"version_number\": null, "
        "\"version_label\": null, \"date\": null, \"bpm\": 120.0, \"musical_key\": \"Am\", \"asset_hint\": null}");
}

}  // namespace
}  // namespace corvalane::scanners
