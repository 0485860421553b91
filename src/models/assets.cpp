/*
 * Maps assets, their file versions and the audio analysis of a version to tables. Asset and
 * AssetVersion are built inside immediately invoked lambdas, so owned children and an index can be
 * appended after the column list and before the static becomes const. Ownership forms a chain: an
 * asset owns its versions through asset_id, and a version owns its analysis through
 * asset_version_id. Each child table is reached through a lambda, so the child's table_of runs
 * only when that lambda is invoked, not while the parent static is still being constructed.
 */
#include "models/assets.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<Asset>& table_of<Asset>() {
    // The static is const, so every change is made to the local copy inside the lambda, which is
    // then returned to initialize the static once, on the first call.
    static const Table<Asset> t = [] {
        Table<Asset> t("assets", "Asset",
                       {
                           column<Asset>("project_id", &Asset::project_id).references("projects"),
                           column<Asset>("track_id", &Asset::track_id).references("tracks"),
                           column<Asset>("asset_type", &Asset::asset_type),
                           column<Asset>("label", &Asset::label, varchar(200)),
                           column<Asset>("notes", &Asset::notes, TEXT),
                       });
        // The second field names the child's column that points back to this table. Here that is
        // asset_id, which asset_versions declares with references("assets").
        t.owned_children.push_back({[]() -> const TableInfo& { return table_of<AssetVersion>(); }, "asset_id"});
        return t;
    }();
    return t;
}

template <>
const Table<AssetVersion>& table_of<AssetVersion>() {
    static const Table<AssetVersion> t = [] {
        // Version rows hold the file's location, hash and size, the fields parsed from its name,
        // and the approval and current flags. The decimal(6,2) columns such as parsed_bpm hold
        // values like 128.50.
        Table<AssetVersion> t(
            "asset_versions", "AssetVersion",
            {
                column<AssetVersion>("asset_id", &AssetVersion::asset_id).references("assets"),
                column<AssetVersion>("version_number", &AssetVersion::version_number),
                column<AssetVersion>("original_filename", &AssetVersion::original_filename, varchar(500)),
                column<AssetVersion>("full_path", &AssetVersion::full_path, varchar(2048)),
                column<AssetVersion>("content_hash", &AssetVersion::content_hash, varchar(64)),
                column<AssetVersion>("size_bytes", &AssetVersion::size_bytes),
                column<AssetVersion>("modified_at", &AssetVersion::modified_at),
                column<AssetVersion>("parsed_artist", &AssetVersion::parsed_artist, varchar(200)),
                column<AssetVersion>("parsed_track", &AssetVersion::parsed_track, varchar(300)),
                column<AssetVersion>("parsed_mix_or_master", &AssetVersion::parsed_mix_or_master, varchar(20)),
                column<AssetVersion>("parsed_version_label", &AssetVersion::parsed_version_label, varchar(50)),
                column<AssetVersion>("parsed_date", &AssetVersion::parsed_date),
                decimal_column<AssetVersion>("parsed_bpm", &AssetVersion::parsed_bpm, 6, 2),
                column<AssetVersion>("parsed_key", &AssetVersion::parsed_key, varchar(16)),
                column<AssetVersion>("parsed_metadata", &AssetVersion::parsed_metadata),
                column<AssetVersion>("approval_status", &AssetVersion::approval_status),
                column<AssetVersion>("is_current", &AssetVersion::is_current),
                column<AssetVersion>("registered_via", &AssetVersion::registered_via),
            });
        // The false flag matches the header's "indexed (not unique)" note: lookups by content_hash
        // use this index, yet two versions may still carry the same hash.
        t.indexes.push_back({"ix_asset_versions_content_hash", {"content_hash"}, false});
        // Each version owns its analysis rows through asset_version_id, the column that
        // audio_analyses marks unique.
        t.owned_children.push_back(
            {[]() -> const TableInfo& { return table_of<AudioAnalysis>(); }, "asset_version_id"});
        return t;
    }();
    return t;
}

template <>
const Table<AudioAnalysis>& table_of<AudioAnalysis>() {
    // Because asset_version_id is marked unique, each asset version has at most one analysis row,
    // and the owning link above therefore reaches no more than one row per version.
    static const Table<AudioAnalysis> t(
        "audio_analyses", "AudioAnalysis",
        {
            column<AudioAnalysis>("asset_version_id", &AudioAnalysis::asset_version_id)
                .references("asset_versions")
                .unique(),
            column<AudioAnalysis>("file_type", &AudioAnalysis::file_type, varchar(20)),
            decimal_column<AudioAnalysis>("duration_seconds", &AudioAnalysis::duration_seconds, 10, 3),
            column<AudioAnalysis>("sample_rate", &AudioAnalysis::sample_rate),
            column<AudioAnalysis>("bit_depth", &AudioAnalysis::bit_depth),
            column<AudioAnalysis>("channels", &AudioAnalysis::channels),
            column<AudioAnalysis>("file_size_bytes", &AudioAnalysis::file_size_bytes),
            column<AudioAnalysis>("embedded_title", &AudioAnalysis::embedded_title, varchar(300)),
            column<AudioAnalysis>("embedded_artist", &AudioAnalysis::embedded_artist, varchar(200)),
            column<AudioAnalysis>("embedded_album", &AudioAnalysis::embedded_album, varchar(300)),
            column<AudioAnalysis>("embedded_track_number", &AudioAnalysis::embedded_track_number, varchar(20)),
            decimal_column<AudioAnalysis>("integrated_loudness_lufs", &AudioAnalysis::integrated_loudness_lufs, 6, 2),
            decimal_column<AudioAnalysis>("loudness_range_lu", &AudioAnalysis::loudness_range_lu, 6, 2),
            decimal_column<AudioAnalysis>("true_peak_dbfs", &AudioAnalysis::true_peak_dbfs, 6, 2),
            decimal_column<AudioAnalysis>("peak_level_dbfs", &AudioAnalysis::peak_level_dbfs, 6, 2),
            column<AudioAnalysis>("codec_info", &AudioAnalysis::codec_info, varchar(200)),
            column<AudioAnalysis>("ffmpeg_used", &AudioAnalysis::ffmpeg_used),
            decimal_column<AudioAnalysis>("confirmed_bpm", &AudioAnalysis::confirmed_bpm, 6, 2),
            column<AudioAnalysis>("confirmed_key", &AudioAnalysis::confirmed_key, varchar(16)),
            column<AudioAnalysis>("bpm_source", &AudioAnalysis::bpm_source),
            column<AudioAnalysis>("key_source", &AudioAnalysis::key_source),
            column<AudioAnalysis>("analyzed_at", &AudioAnalysis::analyzed_at),
            column<AudioAnalysis>("warnings", &AudioAnalysis::warnings),
        });
    return t;
}

}  // namespace corvalane::db
