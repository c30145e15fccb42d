ALTER TABLE transcription_index ADD COLUMN is_starred INTEGER NOT NULL DEFAULT 0;
CREATE INDEX idx_transcription_index_is_starred ON transcription_index(is_starred);
