-- The transcript as the provider returned it, before post-processing.
ALTER TABLE transcription_index ADD COLUMN raw_text TEXT;
