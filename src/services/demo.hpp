#pragma once
// The demonstration catalogue: a small fictional catalogue with synthesised sine-tone WAV files,
// loaded through the ordinary services so that every feature can be tried, and removed again
// row by row from the manifest of what was loaded. Files written for it stay on disk.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.hpp"
#include "db/session.hpp"

namespace corvalane::services::demo {

// The settings key of the manifest: a JSON list of [table name, row id] pairs in creation order.
inline constexpr const char* DEMO_MANIFEST_KEY = "demo_manifest";

inline constexpr const char* ALREADY_LOADED_MESSAGE =
    "Demo records are already loaded. Clean the demo records before loading again; existing demo files will remain "
    "on disk.";
inline constexpr const char* SIXTEEN_BIT_ONLY_MESSAGE = "Synthetic fixtures only support 16-bit PCM (bit_depth=16).";

struct SineOptions {
    double seconds = 1.0;
    double frequency_hz = 440.0;
    int sample_rate = 44100;
    int bit_depth = 16;
    int channels = 1;
};

// Writes a new 16-bit PCM WAV file of a sine tone at 0.2 of full scale (all channels alike),
// creating the parent folders. The path must pass config::validate_local_write_path; an existing
// file is never replaced (OSError). Returns the path.
std::filesystem::path generate_sine_wav(const std::filesystem::path& path, const SineOptions& options = {});

// Counts of what the load created, in this order: artists, projects, releases, deadlines,
// scanner_findings, delivery_packages, analytics_metrics.
using DemoSummary = std::vector<std::pair<std::string, int64_t>>;

// "{'artists': 2, 'projects': 6, ...}".
std::string summary_text(const DemoSummary& summary);

// Loads the catalogue in the caller's unit of work and stores its manifest; raises ValueError
// ALREADY_LOADED_MESSAGE while a manifest is stored. Audio goes to a new folder
// "demo_audio/run-<32 hex digits>" of the data directory.
DemoSummary load_demo_data(db::Session& session, const config::Settings& settings);
DemoSummary load_demo_data(db::Session& session);

// Deletes the manifest's rows, newest first, each on its own (rows already gone are skipped),
// then the manifest; returns how many rows it deleted (0 without a manifest). A row of the user's
// that still refers to a demo row stops the clean with a ValueError naming that row; the caller's
// unit of work then rolls back and the manifest stays.
int64_t clean_demo_data(db::Session& session);

// True while a non-empty manifest is stored.
bool demo_loaded(db::Session& session);

}  // namespace corvalane::services::demo
