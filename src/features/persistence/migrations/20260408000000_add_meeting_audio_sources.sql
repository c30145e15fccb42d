CREATE TABLE meeting_audio_sources (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    session INTEGER NOT NULL,
    source_type TEXT NOT NULL,
    source_name TEXT,
    start_s REAL NOT NULL DEFAULT 0,
    end_s REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
