-- Set when a transcription fell back to a local model.
ALTER TABLE transcription_index ADD COLUMN is_fallback INTEGER NOT NULL DEFAULT 0;
