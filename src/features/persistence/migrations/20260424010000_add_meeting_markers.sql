CREATE TABLE meeting_markers (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    time_s REAL NOT NULL,
    text TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meeting_markers_meeting ON meeting_markers(meeting_id);
CREATE INDEX idx_meeting_markers_meeting_time ON meeting_markers(meeting_id, time_s);
