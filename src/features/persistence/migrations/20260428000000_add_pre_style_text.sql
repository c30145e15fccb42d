-- The text before a writing style was applied.
ALTER TABLE transcription_index ADD COLUMN pre_style_text TEXT;
