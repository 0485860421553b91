/*
 * Splits a file name into the fields of ParsedFilename by hand-written scans. parse_filename drops
 * the directory part and the last extension, then tries the "_FL_v<digits>" project form, which
 * returns at once when it matches. Otherwise it finds a date and walks the maximal alphanumeric
 * runs for version, tempo and stage. It looks for a key only when a tempo was found. Finally it
 * splits on " - " or on underscores to get artist and track, and the underscore split leaves out
 * tokens already read as date, version, tempo, key or stage. as_metadata_dict turns the result
 * into the stored JSON map.
 */
#include "scanners/filename_parser.hpp"

#include <charconv>

// Hand-written scanning instead of regular expressions: the scanner runs this on every file it
// walks. Character classes are ASCII: "alphanumeric" means an ASCII letter or digit.

namespace corvalane::scanners {
namespace {

using std::string_view;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(char c) {
    // Setting bit 0x20 folds an upper-case ASCII letter onto its lower-case form. Characters that
    // are not letters land outside 'a' to 'z' ('[' becomes '{'), so one range test covers both
    // cases.
    unsigned char l = static_cast<unsigned char>(c) | 0x20;
    return l >= 'a' && l <= 'z';
}
inline bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
// White space in the ASCII range: blank, \t \n \v \f \r and the separators \x1c to \x1f.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }
// Only A to Z are shifted, so bytes of other alphabets and of multi-byte encodings pass through
// unchanged and every comparison stays byte-wise.
inline char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// On Windows both slashes separate path components; elsewhere only '/' does.
inline bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Case-insensitive equality of `text` with `lower_word`, which is all lower case.
inline bool iequals(string_view text, string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (to_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

// Case-insensitive equality of two texts.
inline bool iequals_both(string_view a, string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    }
    return true;
}

inline bool all_digits(string_view s) {
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    // The empty string does not count as all digits, so "v" alone fails is_version_token.
    return !s.empty();
}

// Trailing separators are skipped first, so "a/b/" gives "b". A name with no separator is returned
// whole, and a path made only of separators gives an empty view.
string_view last_component(string_view s) {
    size_t end = s.size();
    while (end > 0 && is_separator(s[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !is_separator(s[start - 1])) --start;
    return s.substr(start, end - start);
}

// The name without its last extension; a dot in first or last place starts no extension.
string_view stem_of(string_view name) {
    size_t dot = name.rfind('.');
    // "track.wav" gives "track", while ".hidden" and "name." are returned whole.
    if (dot != string_view::npos && dot > 0 && dot + 1 < name.size()) return name.substr(0, dot);
    return name;
}

string_view trim(string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && is_space(s[a])) ++a;
    while (b > a && is_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Replaces "-" and "." by blanks and trims; letter case is kept.
std::string tidy(string_view s) {
    // Example: " -My.Song- " gives "My Song". Underscores and inner blanks are kept.
    size_t a = 0, b = s.size();
    auto blankish = [](char c) { return c == '-' || c == '.' || is_space(c); };
    while (a < b && blankish(s[a])) ++a;
    while (b > a && blankish(s[b - 1])) --b;
    std::string out(s.substr(a, b - a));
    for (char& c : out) {
        if (c == '-' || c == '.') c = ' ';
    }
    return out;
}

std::optional<std::int64_t> digits_value(string_view digits) {
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // This also fails on overflow: more digits than an int64_t holds give no number, while
    // version_label_of still keeps the digits.
    if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// The digits are kept exactly, leading zeros included: "03" gives "v03" while digits_value gives
// 3.
std::string version_label_of(string_view digits) {
    std::string label;
    label.reserve(digits.size() + 1);
    label.push_back('v');
    label.append(digits);
    return label;
}

// "..._FL_v<digits>" filling the whole stem, with at least one character before "_FL_v".
bool parse_fl_project(string_view stem, ParsedFilename& out) {
    size_t n = stem.size();
    size_t d = n;
    while (d > 0 && is_digit(stem[d - 1])) --d;
    // d is the start of the trailing digit run. The stem must end in digits, and d >= 6 leaves
    // room for the five characters "_FL_v" with at least one before them. Example: "Beat_FL_v12"
    // has n = 11 and d = 9, and stem[4..8] is "_FL_v".
    if (d == n || d < 6) return false;
    if (stem[d - 5] != '_' || to_lower(stem[d - 4]) != 'f' || to_lower(stem[d - 3]) != 'l' || stem[d - 2] != '_' ||
        to_lower(stem[d - 1]) != 'v') {
        return false;
    }
    string_view digits = stem.substr(d);
    // Only the text before "_FL_v" becomes the track. No date, tempo or artist is read, because
    // parse_filename returns right after a match.
    out.track = tidy(stem.substr(0, d - 5));
    out.version_number = digits_value(digits);
    out.version_label = version_label_of(digits);
    out.asset_hint = "fl_project";
    return true;
}

// pos is filled even when the date is impossible, so the token can still be left out of artist and
// track.
struct DateMatch {
    size_t pos = 0;
    std::optional<Date> date;
};

bool valid_date(int year, int month, int day) {
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = DAYS[month - 1];
    // A year divisible by 4 but not by 100, or divisible by 400, gives February 29 days.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) max_day = 29;
    return day <= max_day;
}

// First "dddd-dd-dd" with no digit right before or after it.
std::optional<DateMatch> find_date(string_view s) {
    const size_t n = s.size();
    if (n < 10) return std::nullopt;
    for (size_t i = 0; i + 10 <= n; ++i) {
        // A start that continues an earlier digit run is skipped, so "12024-01-01" gives no match
        // at its second digit.
        if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) continue;
        const char* p = s.data() + i;
        if (!(is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) && p[4] == '-' && is_digit(p[5]) && is_digit(p[6]) &&
              p[7] == '-' && is_digit(p[8]) && is_digit(p[9]))) {
            continue;
        }
        // A digit right after the tenth character rules out this start and the search moves on, so
        // only the first properly bounded shape counts.
        if (i + 10 < n && is_digit(s[i + 10])) continue;
        int year = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        int month = (p[5] - '0') * 10 + (p[6] - '0');
        int day = (p[8] - '0') * 10 + (p[9] - '0');
        DateMatch m;
        m.pos = i;
        // A shape with an impossible day, such as "2023-02-30", still returns a match with no
        // date. Its position still lets that token be left out of artist and track, and no later
        // date is searched.
        if (valid_date(year, month, day)) {
            m.date = Date::from_ymd(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
        }
        return m;
    }
    return std::nullopt;
}

// A token that is entirely "v"/"V" and one to three digits.
inline bool is_version_token(string_view t) {
    return t.size() >= 2 && t.size() <= 4 && (t[0] == 'v' || t[0] == 'V') && all_digits(t.substr(1));
}

// A token that is entirely two or three digits followed by "BPM" (any case).
inline bool is_bpm_token(string_view t) {
    if (t.size() != 5 && t.size() != 6) return false;
    size_t k = t.size() - 3;
    // Example: "128bpm" has k = 3 and passes, while "1280bpm" has size 7 and fails.
    return all_digits(t.substr(0, k)) && iequals(t.substr(k), "bpm");
}

// Returns the index of the matching STAGE_KEYWORDS entry, or -1. Switching on length first means
// at most two comparisons per run. In parse_filename a lower index wins, so "mix" beats every
// other stage and "mastered" yields "master".
inline int stage_index(string_view t) {
    switch (t.size()) {
        case 3:
            return iequals(t, "mix") ? 0 : -1;
        case 5:
            if (iequals(t, "clean")) return 4;
            if (iequals(t, "stems")) return 5;
            return -1;
        case 6:
            return iequals(t, "master") ? 1 : -1;
        case 8:
            if (iequals(t, "acapella")) return 3;
            if (iequals(t, "mastered")) return 6;
            return -1;
        case 12:
            return iequals(t, "instrumental") ? 2 : -1;
        default:
            return -1;
    }
}

// The key after "<2-3 digits><white space>BPM<underscores or white space>", searched anywhere.
std::optional<string_view> find_key(string_view s) {
    const size_t n = s.size();
    for (size_t p = 0; p + 3 <= n; ++p) {
        // Example: in "128 BPM_F#m" the match at "BPM" steps back over the blank to "28", skips
        // "_" to reach 'F', takes '#' as the accidental and 'm' as the minor mark, and returns
        // "F#m" because the text ends there.
        if (to_lower(s[p]) != 'b' || to_lower(s[p + 1]) != 'p' || to_lower(s[p + 2]) != 'm') continue;
        size_t w = p;
        while (w > 0 && is_space(s[w - 1])) --w;
        // At least two digits must stand just before the optional white space, so "bpm" inside a
        // word such as "xbpm_A" is skipped.
        if (w < 2 || !is_digit(s[w - 1]) || !is_digit(s[w - 2])) continue;
        size_t q = p + 3;
        while (q < n && (s[q] == '_' || is_space(s[q]))) ++q;
        // At least one underscore or blank must separate "bpm" from the key, and some text must
        // follow it.
        if (q == p + 3 || q >= n) continue;
        char letter = to_lower(s[q]);
        if (letter < 'a' || letter > 'g') continue;
        // Longest form first: letter, accidental, minor mark.
        bool has_acc = q + 1 < n && (s[q + 1] == '#' || s[q + 1] == 'b' || s[q + 1] == 'B');
        for (int acc = has_acc ? 1 : 0; acc >= 0; --acc) {
            size_t r = q + 1 + static_cast<size_t>(acc);
            bool has_minor = r < n && (s[r] == 'm' || s[r] == 'M');
            for (int minor = has_minor ? 1 : 0; minor >= 0; --minor) {
                size_t e = r + static_cast<size_t>(minor);
                // A key joined to more letters or digits is rejected in this form, and the next
                // shorter form is tried.
                if (e < n && is_alnum(s[e])) continue;
                return s.substr(q, e - q);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

ParsedFilename parse_filename(string_view filename) {
    ParsedFilename out;
    out.original_filename.assign(filename);
    // Directory parts and the last extension are removed before any scan; every position below
    // indexes into stem.
    const string_view stem = stem_of(last_component(filename));
    const size_t n = stem.size();

    if (parse_fl_project(stem, out)) return out;

    // Date.
    std::optional<DateMatch> date_match = find_date(stem);
    if (date_match) out.parsed_date = date_match->date;

    // Version, tempo and stage all look at standalone alphanumeric runs: a keyword of letters
    // or a "v12" stands alone exactly when it fills a whole maximal run.
    bool have_version = false;
    bool have_tempo = false;
    int best_stage = -1;
    for (size_t i = 0; i < n;) {
        if (!is_alnum(stem[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < n && is_alnum(stem[j])) ++j;
        string_view run = stem.substr(i, j - i);

        // Only the first version run is kept, so "v2_v3" gives version 2.
        if (!have_version && is_version_token(run)) {
            have_version = true;
            string_view digits = run.substr(1);
            out.version_number = digits_value(digits);
            out.version_label = version_label_of(digits);
        }
        if (!have_tempo) {
            size_t k = 0;
            while (k < run.size() && is_digit(run[k])) ++k;
            // k counts the leading digits, and a tempo needs exactly two or three of them. They
            // can be joined to "bpm" in the same run ("120BPM"). When the run is all digits, they
            // can instead be followed by white space and a "bpm" that ends the word ("120 bpm").
            if (k == 2 || k == 3) {
                bool found = false;
                if (run.size() == k + 3 && iequals(run.substr(k), "bpm")) {
                    found = true;
                } else if (run.size() == k) {
                    size_t c = j;
                    while (c < n && is_space(stem[c])) ++c;
                    // c > j requires at least one white-space character, so "128_bpm" is not read
                    // as a tempo here.
                    if (c > j && c + 3 <= n && iequals(stem.substr(c, 3), "bpm") &&
                        (c + 3 == n || !is_alnum(stem[c + 3]))) {
                        found = true;
                    }
                }
                if (found) {
                    have_tempo = true;
                    int v = 0;
                    for (size_t d = 0; d < k; ++d) v = v * 10 + (run[d] - '0');
                    out.bpm = static_cast<double>(v);
                }
            }
        }
        // Once "mix" (index 0) is found nothing can replace it, so later runs are not checked.
        if (best_stage != 0) {
            int idx = stage_index(run);
            if (idx >= 0 && (best_stage < 0 || idx < best_stage)) best_stage = idx;
        }
        i = j;
    }

    std::optional<string_view> key;
    // The key is searched only after a tempo was found, because find_key is anchored on the same
    // "digits bpm" text.
    if (have_tempo) {
        key = find_key(stem);
        if (key) out.musical_key.emplace(*key);
    }
    // Maps the index back to the stage name; index 6 ("MASTERED") gives "master".
    if (best_stage >= 0) out.mix_or_master.emplace(STAGE_KEYWORDS[static_cast<size_t>(best_stage)].stage);

    // Artist and track.
    if (stem.find(" - ") != string_view::npos) {
        size_t pieces = 1;
        // The count is an upper bound for the reserve, since empty pieces are skipped below.
        for (size_t at = stem.find(" - "); at != string_view::npos; at = stem.find(" - ", at + 3)) ++pieces;
        out.raw_tokens.reserve(pieces);
        size_t start = 0;
        while (true) {
            size_t hit = stem.find(" - ", start);
            string_view part = trim(stem.substr(start, hit == string_view::npos ? string_view::npos : hit - start));
            if (!part.empty()) out.raw_tokens.emplace_back(part);
            if (hit == string_view::npos) break;
            start = hit + 3;
        }
        if (!out.raw_tokens.empty()) out.artist = out.raw_tokens[0];
        if (out.raw_tokens.size() >= 2) out.track = out.raw_tokens[1];
        return out;
    }

    string_view date_text;
    // These are the exact ten characters of the date, compared below with whole underscore tokens.
    // A date that shares its token with other text is not left out.
    if (date_match) date_text = stem.substr(date_match->pos, 10);
    size_t pieces = 1;
    for (char c : stem) pieces += (c == '_');
    out.raw_tokens.reserve(pieces);
    string_view remaining[2];
    size_t remaining_count = 0;
    size_t start = 0;
    // Empty tokens from doubled or edge underscores are neither recorded nor counted. The loop
    // ends through the npos break.
    while (start <= n) {
        size_t hit = stem.find('_', start);
        size_t end = hit == string_view::npos ? n : hit;
        if (end > start) {
            string_view token = stem.substr(start, end - start);
            out.raw_tokens.emplace_back(token);
            // A token is consumed when it is wholly one of the fields read above; only the first
            // two other tokens are kept.
            bool consumed = (date_match && token == date_text) || is_version_token(token) || is_bpm_token(token) ||
                            (key && iequals_both(token, *key)) || stage_index(token) >= 0;
            if (!consumed && remaining_count < 2) remaining[remaining_count++] = token;
        }
        if (hit == string_view::npos) break;
        start = hit + 1;
    }
    // Example: "DJ-Name_My.Song_MASTER_v3_2024-01-31" consumes "MASTER", "v3" and the date,
    // leaving artist "DJ Name" and track "My Song". A single remaining token becomes the track,
    // and a third or later one is ignored.
    if (remaining_count == 1) {
        out.track = tidy(remaining[0]);
    } else if (remaining_count == 2) {
        out.artist = tidy(remaining[0]);
        out.track = tidy(remaining[1]);
    }
    return out;
}

nlohmann::ordered_json as_metadata_dict(const ParsedFilename& p) {
    using nlohmann::ordered_json;
    // An empty optional becomes JSON null, otherwise its value. ordered_json keeps keys in
    // insertion order, and original_filename and raw_tokens are not included.
    auto opt = [](const auto& v) -> ordered_json { return v ? ordered_json(*v) : ordered_json(nullptr); };
    ordered_json j = ordered_json::object();
    j["artist"] = opt(p.artist);
    j["track"] = opt(p.track);
    j["mix_or_master"] = opt(p.mix_or_master);
    j["version_number"] = opt(p.version_number);
    j["version_label"] = opt(p.version_label);
    j["date"] = p.parsed_date ? ordered_json(p.parsed_date->to_string()) : ordered_json(nullptr);
    j["bpm"] = opt(p.bpm);
    j["musical_key"] = opt(p.musical_key);
    j["asset_hint"] = opt(p.asset_hint);
    return j;
}

}  // namespace corvalane::scanners
