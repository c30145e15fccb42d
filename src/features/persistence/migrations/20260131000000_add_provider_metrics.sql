-- One row per call to a speech or language-model service, and one quality
-- rating per transcription.
CREATE TABLE provider_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    operation_type TEXT NOT NULL,
    transcription_id TEXT,
    provider TEXT NOT NULL,
    model TEXT,
    latency_ms INTEGER NOT NULL,
    success INTEGER NOT NULL,
    error_type TEXT,
    audio_duration_s REAL,
    word_count INTEGER
);

CREATE INDEX idx_provider_metrics_created_at ON provider_metrics(created_at);
CREATE INDEX idx_provider_metrics_operation_type ON provider_metrics(operation_type);
CREATE INDEX idx_provider_metrics_provider ON provider_metrics(provider);

CREATE TABLE quality_ratings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transcription_id TEXT NOT NULL UNIQUE REFERENCES transcription_index(id) ON DELETE CASCADE,
    is_good INTEGER NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_quality_ratings_transcription_id ON quality_ratings(transcription_id);
