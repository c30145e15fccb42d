-- One row per processing run of a transcription.
CREATE TABLE pipeline_latency_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    transcription_id TEXT,
    latency_ms INTEGER NOT NULL
);
