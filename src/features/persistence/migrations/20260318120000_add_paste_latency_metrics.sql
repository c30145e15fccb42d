CREATE TABLE paste_latency_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    transcription_id TEXT,
    latency_ms INTEGER NOT NULL
);

CREATE INDEX idx_paste_latency_metrics_transcription_id ON paste_latency_metrics(transcription_id);
