-- Imported items whose meeting was deleted, so that they are not imported again.
CREATE TABLE meeting_external_import_deletions (
    id TEXT PRIMARY KEY,
    source TEXT NOT NULL,
    external_id TEXT NOT NULL,
    deleted_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (source, external_id)
);

CREATE INDEX idx_meeting_external_import_deletions_source
    ON meeting_external_import_deletions(source, external_id);
