-- The snippets applied to a dictation, as a JSON array.
ALTER TABLE transcription_index ADD COLUMN applied_shortcuts TEXT NOT NULL DEFAULT '[]';
