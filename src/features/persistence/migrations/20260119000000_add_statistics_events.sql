-- Creation and deletion events that feed the usage statistics.
CREATE TABLE statistics_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    transcription_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    word_count INTEGER NOT NULL,
    duration_s REAL,
    status TEXT NOT NULL DEFAULT 'completed'
);

CREATE INDEX idx_statistics_events_created_at ON statistics_events(created_at);
CREATE INDEX idx_statistics_events_transcription_id ON statistics_events(transcription_id);
