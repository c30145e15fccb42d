DROP INDEX IF EXISTS idx_transcription_index_is_starred;
ALTER TABLE transcription_index DROP COLUMN is_starred;
