ALTER TABLE transcription_index ADD COLUMN input_device TEXT;
