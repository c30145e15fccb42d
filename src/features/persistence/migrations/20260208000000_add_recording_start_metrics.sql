-- Time from the start request to the first recorded audio.
CREATE TABLE recording_start_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    transcription_id TEXT,
    latency_ms INTEGER NOT NULL
);
