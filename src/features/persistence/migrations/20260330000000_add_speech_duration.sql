ALTER TABLE transcription_index ADD COLUMN speech_duration_s REAL;
