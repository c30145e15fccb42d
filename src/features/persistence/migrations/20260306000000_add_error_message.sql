-- Details of a failed transcription.
ALTER TABLE transcription_index ADD COLUMN error_message TEXT;
