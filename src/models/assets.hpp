#pragma once
// Asset slots of a project, their file versions and the audio analysis of a version.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "assets".
struct Asset : db::RowBase {
    Uuid project_id;
    std::optional<Uuid> track_id;
    AssetType asset_type{};
    std::string label;
    std::optional<std::string> notes;
};

// Table "asset_versions".
struct AssetVersion : db::RowBase {
    Uuid asset_id;
    int64_t version_number = 0;
    std::string original_filename;
    std::string full_path;
    std::optional<std::string> content_hash;  // lower-case hexadecimal SHA-256; indexed (not unique)
    std::optional<int64_t> size_bytes;
    std::optional<Timestamp> modified_at;      // the file's modification time
    std::optional<std::string> parsed_artist;  // from the file name
    std::optional<std::string> parsed_track;
    std::optional<std::string> parsed_mix_or_master;
    std::optional<std::string> parsed_version_label;
    std::optional<Date> parsed_date;
    std::optional<Decimal> parsed_bpm;  // decimal(6,2)
    std::optional<std::string> parsed_key;
    db::Json parsed_metadata = db::Json::object();  // the whole parse result
    ApprovalStatus approval_status = ApprovalStatus::PENDING;
    bool is_current = false;
    AssetRegisteredVia registered_via = AssetRegisteredVia::MANUAL;
};

// Table "audio_analyses".
struct AudioAnalysis : db::RowBase {
    Uuid asset_version_id;
    std::optional<std::string> file_type;
    std::optional<Decimal> duration_seconds;  // decimal(10,3)
    std::optional<int64_t> sample_rate;       // in hertz
    std::optional<int64_t> bit_depth;
    std::optional<int64_t> channels;
    std::optional<int64_t> file_size_bytes;
    std::optional<std::string> embedded_title;  // from the file's tags
    std::optional<std::string> embedded_artist;
    std::optional<std::string> embedded_album;
    std::optional<std::string> embedded_track_number;
    std::optional<Decimal> integrated_loudness_lufs;  // decimal(6,2)
    std::optional<Decimal> loudness_range_lu;         // decimal(6,2)
    std::optional<Decimal> true_peak_dbfs;            // decimal(6,2)
    std::optional<Decimal> peak_level_dbfs;           // decimal(6,2)
    std::optional<std::string> codec_info;
    bool ffmpeg_used = false;
    std::optional<Decimal> confirmed_bpm;  // decimal(6,2)
    std::optional<std::string> confirmed_key;
    std::optional<MetadataConfidence> bpm_source;
    std::optional<MetadataConfidence> key_source;
    Timestamp analyzed_at;
    db::StringList warnings;  // list of warning texts
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::Asset>& table_of<models::Asset>();
template <>
const Table<models::AssetVersion>& table_of<models::AssetVersion>();
template <>
const Table<models::AudioAnalysis>& table_of<models::AudioAnalysis>();
}  // namespace corvalane::db
