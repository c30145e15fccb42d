ALTER TABLE transcription_index ADD COLUMN error_at TEXT;
