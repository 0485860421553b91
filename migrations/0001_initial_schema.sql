-- Initial schema: the 34 tables of the data model with their constraints and index.

CREATE TABLE analytics_sources (
    name VARCHAR(200) NOT NULL,
    source_type VARCHAR(11) NOT NULL,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE artists (
    name VARCHAR(200) NOT NULL,
    alias VARCHAR(200),
    bio TEXT,
    contact_email VARCHAR(320),
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE tags (
    name VARCHAR(100) NOT NULL,
    category VARCHAR(50),
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_tag_name UNIQUE (name)
);

CREATE TABLE projects (
    internal_code VARCHAR(32) NOT NULL,
    working_title VARCHAR(300) NOT NULL,
    final_title VARCHAR(300),
    artist_id CHAR(32),
    producer_name VARCHAR(200),
    featured_artists JSON NOT NULL,
    alternate_titles JSON NOT NULL,
    description TEXT,
    bpm NUMERIC(6, 2),
    musical_key VARCHAR(16),
    time_signature VARCHAR(8) NOT NULL,
    genre VARCHAR(100),
    subgenre VARCHAR(100),
    mood VARCHAR(100),
    energy INTEGER,
    language VARCHAR(50),
    instruments JSON NOT NULL,
    vocal_style VARCHAR(200),
    similar_artists JSON NOT NULL,
    notes TEXT,
    state VARCHAR(13) NOT NULL,
    fl_project_path VARCHAR(1024),
    fl_project_zip_path VARCHAR(1024),
    project_root_path VARCHAR(1024),
    current_mix_asset_version_id CHAR(32),
    current_master_asset_version_id CHAR(32),
    approval_status VARCHAR(20) NOT NULL,
    revision_notes TEXT,
    split_confirmed BOOLEAN NOT NULL,
    sample_clearance_status VARCHAR(14) NOT NULL,
    one_stop_clearance_status VARCHAR(14) NOT NULL,
    pro_registration_status VARCHAR(14) NOT NULL,
    master_owner VARCHAR(200),
    composition_owner VARCHAR(200),
    release_type VARCHAR(16),
    release_date DATE,
    distributor VARCHAR(200),
    isrc VARCHAR(32),
    upc VARCHAR(32),
    explicit_status VARCHAR(8) NOT NULL,
    artwork_asset_version_id CHAR(32),
    release_description TEXT,
    release_readiness_status VARCHAR(20) NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_project_internal_code UNIQUE (internal_code),
    FOREIGN KEY(artist_id) REFERENCES artists (id)
);

CREATE TABLE project_tags (
    project_id CHAR(32) NOT NULL,
    tag_id CHAR(32) NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    CONSTRAINT uq_project_tag UNIQUE (project_id, tag_id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(tag_id) REFERENCES tags (id)
);

CREATE TABLE tracks (
    project_id CHAR(32) NOT NULL,
    title VARCHAR(300) NOT NULL,
    track_number INTEGER,
    duration_seconds NUMERIC(8, 2),
    isrc VARCHAR(32),
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE assets (
    project_id CHAR(32) NOT NULL,
    track_id CHAR(32),
    asset_type VARCHAR(14) NOT NULL,
    label VARCHAR(200) NOT NULL,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(track_id) REFERENCES tracks (id)
);

CREATE TABLE asset_versions (
    asset_id CHAR(32) NOT NULL,
    version_number INTEGER NOT NULL,
    original_filename VARCHAR(500) NOT NULL,
    full_path VARCHAR(2048) NOT NULL,
    content_hash VARCHAR(64),
    size_bytes INTEGER,
    modified_at DATETIME,
    parsed_artist VARCHAR(200),
    parsed_track VARCHAR(300),
    parsed_mix_or_master VARCHAR(20),
    parsed_version_label VARCHAR(50),
    parsed_date DATE,
    parsed_bpm NUMERIC(6, 2),
    parsed_key VARCHAR(16),
    parsed_metadata JSON NOT NULL,
    approval_status VARCHAR(8) NOT NULL,
    is_current BOOLEAN NOT NULL,
    registered_via VARCHAR(7) NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(asset_id) REFERENCES assets (id)
);

CREATE INDEX ix_asset_versions_content_hash ON asset_versions (content_hash);

CREATE TABLE audio_analyses (
    asset_version_id CHAR(32) NOT NULL,
    file_type VARCHAR(20),
    duration_seconds NUMERIC(10, 3),
    sample_rate INTEGER,
    bit_depth INTEGER,
    channels INTEGER,
    file_size_bytes INTEGER,
    embedded_title VARCHAR(300),
    embedded_artist VARCHAR(200),
    embedded_album VARCHAR(300),
    embedded_track_number VARCHAR(20),
    integrated_loudness_lufs NUMERIC(6, 2),
    loudness_range_lu NUMERIC(6, 2),
    true_peak_dbfs NUMERIC(6, 2),
    peak_level_dbfs NUMERIC(6, 2),
    codec_info VARCHAR(200),
    ffmpeg_used BOOLEAN NOT NULL,
    confirmed_bpm NUMERIC(6, 2),
    confirmed_key VARCHAR(16),
    bpm_source VARCHAR(14),
    key_source VARCHAR(14),
    analyzed_at DATETIME NOT NULL,
    warnings JSON NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (asset_version_id),
    FOREIGN KEY(asset_version_id) REFERENCES asset_versions (id)
);

CREATE TABLE project_versions (
    project_id CHAR(32) NOT NULL,
    version_number INTEGER NOT NULL,
    version_label VARCHAR(50),
    description TEXT,
    fl_project_asset_version_id CHAR(32),
    created_by_scan BOOLEAN NOT NULL,
    occurred_at DATETIME NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE delivery_presets (
    name VARCHAR(200) NOT NULL,
    preset_type VARCHAR(11) NOT NULL,
    required_asset_types JSON NOT NULL,
    is_system_default BOOLEAN NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE marketing_campaigns (
    project_id CHAR(32),
    artist_id CHAR(32),
    name VARCHAR(200) NOT NULL,
    campaign_type VARCHAR(12) NOT NULL,
    start_date DATE,
    end_date DATE,
    status VARCHAR(9) NOT NULL,
    goal TEXT,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(artist_id) REFERENCES artists (id)
);

CREATE TABLE deadlines (
    project_id CHAR(32),
    campaign_id CHAR(32),
    artist_id CHAR(32),
    deadline_type VARCHAR(22) NOT NULL,
    title VARCHAR(300) NOT NULL,
    due_date DATE NOT NULL,
    completed_at DATETIME,
    cancelled_at DATETIME,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(campaign_id) REFERENCES marketing_campaigns (id),
    FOREIGN KEY(artist_id) REFERENCES artists (id)
);

CREATE TABLE content_assets (
    campaign_id CHAR(32),
    project_id CHAR(32),
    title VARCHAR(300) NOT NULL,
    content_type VARCHAR(11) NOT NULL,
    status VARCHAR(8) NOT NULL,
    notes TEXT,
    file_path VARCHAR(1024),
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(campaign_id) REFERENCES marketing_campaigns (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE marketing_drafts (
    campaign_id CHAR(32),
    project_id CHAR(32),
    draft_type VARCHAR(21) NOT NULL,
    title VARCHAR(300) NOT NULL,
    body TEXT NOT NULL,
    status VARCHAR(8) NOT NULL,
    generated_at DATETIME NOT NULL,
    edited_at DATETIME,
    template_version VARCHAR(20) NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(campaign_id) REFERENCES marketing_campaigns (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE releases (
    project_id CHAR(32) NOT NULL,
    release_type VARCHAR(16) NOT NULL,
    title VARCHAR(300) NOT NULL,
    release_date DATE,
    distributor VARCHAR(200),
    isrc VARCHAR(32),
    upc VARCHAR(32),
    explicit_status VARCHAR(8) NOT NULL,
    artwork_asset_version_id CHAR(32),
    description TEXT,
    status VARCHAR(9) NOT NULL,
    readiness_status VARCHAR(20) NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE checklist_rules (
    release_type VARCHAR(16),
    category VARCHAR(9) NOT NULL,
    code VARCHAR(100) NOT NULL,
    description VARCHAR(400) NOT NULL,
    severity VARCHAR(11) NOT NULL,
    is_active BOOLEAN NOT NULL,
    is_system_default BOOLEAN NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (code)
);

CREATE TABLE contributors (
    project_id CHAR(32) NOT NULL,
    name VARCHAR(200) NOT NULL,
    role VARCHAR(15) NOT NULL,
    email VARCHAR(320),
    pro_affiliation VARCHAR(100),
    ipi_number VARCHAR(32),
    approved BOOLEAN NOT NULL,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE rights_shares (
    project_id CHAR(32) NOT NULL,
    contributor_id CHAR(32),
    holder_name VARCHAR(200) NOT NULL,
    share_type VARCHAR(11) NOT NULL,
    percentage NUMERIC(6, 3) NOT NULL,
    confirmed BOOLEAN NOT NULL,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(contributor_id) REFERENCES contributors (id)
);

CREATE TABLE clearances (
    project_id CHAR(32) NOT NULL,
    clearance_type VARCHAR(13) NOT NULL,
    description TEXT NOT NULL,
    status VARCHAR(14) NOT NULL,
    rights_holder_contact VARCHAR(300),
    resolved_at DATETIME,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id)
);

CREATE TABLE scanner_roots (
    path VARCHAR(1024) NOT NULL,
    label VARCHAR(200),
    is_active BOOLEAN NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (path)
);

CREATE TABLE scanner_runs (
    started_at DATETIME NOT NULL,
    completed_at DATETIME,
    status VARCHAR(9) NOT NULL,
    scanned_roots JSON NOT NULL,
    files_scanned INTEGER NOT NULL,
    findings_count INTEGER NOT NULL,
    error_message TEXT,
    triggered_by VARCHAR(9) NOT NULL,
    dry_run BOOLEAN NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE app_settings (
    key VARCHAR(200) NOT NULL,
    value TEXT NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (key)
);

CREATE TABLE backup_records (
    backup_type VARCHAR(11) NOT NULL,
    file_path VARCHAR(1024) NOT NULL,
    size_bytes INTEGER,
    checksum_sha256 VARCHAR(64),
    verified BOOLEAN NOT NULL,
    verified_at DATETIME,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id)
);

CREATE TABLE users (
    username VARCHAR(64) NOT NULL,
    password_hash VARCHAR(256) NOT NULL,
    display_name VARCHAR(128) NOT NULL,
    is_admin BOOLEAN NOT NULL,
    last_login_at DATETIME,
    failed_login_count INTEGER NOT NULL,
    locked_until DATETIME,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    UNIQUE (username)
);

CREATE TABLE analytics_imports (
    source_id CHAR(32) NOT NULL,
    project_id CHAR(32),
    campaign_id CHAR(32),
    reporting_period_start DATE NOT NULL,
    reporting_period_end DATE NOT NULL,
    currency VARCHAR(8) NOT NULL,
    raw_or_calculated VARCHAR(10) NOT NULL,
    imported_at DATETIME NOT NULL,
    imported_by CHAR(32),
    original_filename VARCHAR(500),
    row_count INTEGER NOT NULL,
    warnings JSON NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(source_id) REFERENCES analytics_sources (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(campaign_id) REFERENCES marketing_campaigns (id),
    FOREIGN KEY(imported_by) REFERENCES users (id)
);

CREATE TABLE analytics_metrics (
    import_id CHAR(32) NOT NULL,
    metric_type VARCHAR(18) NOT NULL,
    value NUMERIC(18, 4) NOT NULL,
    channel VARCHAR(100),
    content_reference VARCHAR(300),
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(import_id) REFERENCES analytics_imports (id)
);

CREATE TABLE delivery_packages (
    project_id CHAR(32) NOT NULL,
    preset_id CHAR(32) NOT NULL,
    name VARCHAR(200) NOT NULL,
    status VARCHAR(16) NOT NULL,
    output_directory VARCHAR(1024),
    manifest_generated_at DATETIME,
    approved_by CHAR(32),
    approved_at DATETIME,
    completed_at DATETIME,
    notes TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(project_id) REFERENCES projects (id),
    FOREIGN KEY(preset_id) REFERENCES delivery_presets (id),
    FOREIGN KEY(approved_by) REFERENCES users (id)
);

CREATE TABLE delivery_manifest_items (
    package_id CHAR(32) NOT NULL,
    asset_version_id CHAR(32),
    role_in_package VARCHAR(200) NOT NULL,
    source_path VARCHAR(2048) NOT NULL,
    destination_relative_path VARCHAR(1024) NOT NULL,
    checksum_sha256 VARCHAR(64),
    copied BOOLEAN NOT NULL,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(package_id) REFERENCES delivery_packages (id),
    FOREIGN KEY(asset_version_id) REFERENCES asset_versions (id)
);

CREATE TABLE checklist_results (
    release_id CHAR(32) NOT NULL,
    rule_id CHAR(32) NOT NULL,
    status VARCHAR(8) NOT NULL,
    detail TEXT,
    recommended_action TEXT,
    evaluated_at DATETIME NOT NULL,
    waived_by CHAR(32),
    waived_reason TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(release_id) REFERENCES releases (id),
    FOREIGN KEY(rule_id) REFERENCES checklist_rules (id),
    FOREIGN KEY(waived_by) REFERENCES users (id)
);

CREATE TABLE scanner_findings (
    run_id CHAR(32) NOT NULL,
    finding_type VARCHAR(19) NOT NULL,
    path VARCHAR(2048) NOT NULL,
    related_asset_version_id CHAR(32),
    duplicate_of_path VARCHAR(2048),
    content_hash VARCHAR(64),
    size_bytes INTEGER,
    detail TEXT,
    status VARCHAR(8) NOT NULL,
    resolved_at DATETIME,
    resolved_by CHAR(32),
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(run_id) REFERENCES scanner_runs (id),
    FOREIGN KEY(related_asset_version_id) REFERENCES asset_versions (id),
    FOREIGN KEY(resolved_by) REFERENCES users (id)
);

CREATE TABLE approved_file_operations (
    finding_id CHAR(32),
    operation_type VARCHAR(7) NOT NULL,
    source_path VARCHAR(2048) NOT NULL,
    destination_path VARCHAR(2048),
    status VARCHAR(16) NOT NULL,
    dry_run BOOLEAN NOT NULL,
    requested_by CHAR(32),
    approved_by CHAR(32),
    approved_at DATETIME,
    executed_at DATETIME,
    result_detail TEXT,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(finding_id) REFERENCES scanner_findings (id),
    FOREIGN KEY(requested_by) REFERENCES users (id),
    FOREIGN KEY(approved_by) REFERENCES users (id)
);

CREATE TABLE paired_devices (
    user_id CHAR(32) NOT NULL,
    device_name VARCHAR(128) NOT NULL,
    status VARCHAR(7) NOT NULL,
    pairing_code_hash VARCHAR(256),
    pairing_code_expires_at DATETIME,
    session_token_hash VARCHAR(256),
    session_expires_at DATETIME,
    last_seen_at DATETIME,
    last_seen_ip VARCHAR(64),
    revoked_at DATETIME,
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(user_id) REFERENCES users (id)
);

CREATE TABLE audit_events (
    occurred_at DATETIME NOT NULL,
    user_id CHAR(32),
    device_id CHAR(32),
    event_type VARCHAR(100) NOT NULL,
    entity_type VARCHAR(100),
    entity_id CHAR(32),
    summary TEXT NOT NULL,
    event_metadata JSON NOT NULL,
    ip_address VARCHAR(64),
    id CHAR(32) NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    PRIMARY KEY (id),
    FOREIGN KEY(user_id) REFERENCES users (id),
    FOREIGN KEY(device_id) REFERENCES paired_devices (id)
);
