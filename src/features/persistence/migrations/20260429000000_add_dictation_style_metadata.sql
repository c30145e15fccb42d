-- The writing style and context used for a dictation, as a JSON object.
ALTER TABLE transcription_index ADD COLUMN dictation_style_metadata TEXT;
ALTER TABLE transcription_versions ADD COLUMN dictation_style_metadata TEXT;
