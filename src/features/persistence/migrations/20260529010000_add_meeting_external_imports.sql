CREATE TABLE meeting_external_imports (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    source TEXT NOT NULL,
    external_id TEXT NOT NULL,
    source_updated_at TEXT,
    content_hash TEXT,
    imported_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (source, external_id)
);

CREATE INDEX idx_meeting_external_imports_meeting ON meeting_external_imports(meeting_id);
