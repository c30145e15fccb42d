-- A compact voice-only recording derived from imported audio.
ALTER TABLE transcription_index ADD COLUMN voice_recording_path TEXT;
