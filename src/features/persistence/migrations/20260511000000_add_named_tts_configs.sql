-- Synthesised speech records which named speech configuration and voice
-- made it; rows from before are attributed to the Gemini voice they used.
ALTER TABLE tts_audio ADD COLUMN speech_config_id TEXT;
ALTER TABLE tts_audio ADD COLUMN speech_config_name TEXT;
ALTER TABLE tts_audio ADD COLUMN provider TEXT NOT NULL DEFAULT 'gemini';
ALTER TABLE tts_audio ADD COLUMN voice_id TEXT;
ALTER TABLE tts_audio ADD COLUMN output_format TEXT NOT NULL DEFAULT 'wav';
ALTER TABLE tts_audio ADD COLUMN audio_mime TEXT NOT NULL DEFAULT 'audio/wav';
ALTER TABLE tts_audio ADD COLUMN audio_ext TEXT NOT NULL DEFAULT 'wav';

UPDATE tts_audio SET speech_config_name = 'Gemini ' || voice_name WHERE speech_config_name IS NULL;

CREATE INDEX idx_tts_audio_interpret_skill_created ON tts_audio(interpret_message_id, skill_result_id, created_at);
CREATE INDEX idx_tts_audio_transcription_skill_created ON tts_audio(transcription_id, skill_result_id, created_at);

ALTER TABLE interpret_participants ADD COLUMN tts_speech_config_id TEXT;
