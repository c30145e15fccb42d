ALTER TABLE transcription_index ADD COLUMN romanized_text TEXT;
ALTER TABLE transcription_versions ADD COLUMN romanized_text TEXT;
