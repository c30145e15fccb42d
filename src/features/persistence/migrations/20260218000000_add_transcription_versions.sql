-- Text versions of a transcription. Every completed transcription with text
-- gets its current text as version 1, and quality ratings are tied to a
-- version.
CREATE TABLE transcription_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transcription_id TEXT NOT NULL REFERENCES transcription_index(id) ON DELETE CASCADE,
    version_number INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    full_text TEXT,
    raw_text TEXT,
    text_preview TEXT,
    provider TEXT,
    model TEXT,
    language TEXT,
    pipeline_latency_ms INTEGER
);

CREATE INDEX idx_transcription_versions_tid ON transcription_versions(transcription_id, version_number);

ALTER TABLE transcription_index ADD COLUMN version_count INTEGER NOT NULL DEFAULT 0;

INSERT INTO transcription_versions (
    transcription_id, version_number, created_at, full_text, raw_text, text_preview, provider, model, language
)
SELECT
    id, 1, COALESCE(updated_at, created_at), full_text, raw_text, text_preview, provider, model, language
FROM transcription_index
WHERE status = 'complete' AND full_text IS NOT NULL AND full_text != '';

UPDATE transcription_index
SET version_count = 1
WHERE status = 'complete' AND full_text IS NOT NULL AND full_text != '';

CREATE TABLE quality_ratings_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transcription_id TEXT NOT NULL REFERENCES transcription_index(id) ON DELETE CASCADE,
    version_id INTEGER NOT NULL REFERENCES transcription_versions(id) ON DELETE CASCADE,
    is_good INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (transcription_id, version_id)
);

INSERT INTO quality_ratings_new (id, transcription_id, version_id, is_good, created_at)
SELECT q.id, q.transcription_id, v.id, q.is_good, q.created_at
FROM quality_ratings q
JOIN transcription_versions v ON v.transcription_id = q.transcription_id AND v.version_number = 1;

DROP TABLE quality_ratings;
ALTER TABLE quality_ratings_new RENAME TO quality_ratings;

CREATE INDEX idx_quality_ratings_transcription_id ON quality_ratings(transcription_id);
