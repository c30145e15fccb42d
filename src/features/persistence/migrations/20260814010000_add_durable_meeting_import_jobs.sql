-- Meeting imports survive a restart of the desktop application.
CREATE TABLE meeting_import_jobs (
    meeting_id TEXT PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    state TEXT NOT NULL CHECK (state IN ('preparing', 'running', 'failed')),
    tracks_json TEXT NOT NULL,
    started_at TEXT,
    error TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meeting_import_jobs_state ON meeting_import_jobs(state);
