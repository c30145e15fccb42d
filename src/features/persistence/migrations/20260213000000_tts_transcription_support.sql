-- Synthesised speech may now belong to a transcription instead of a
-- conversation message: exactly one of the two references is set.
ALTER TABLE tts_audio RENAME TO tts_audio_old;

CREATE TABLE tts_audio (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_message_id TEXT REFERENCES conversation_messages(id) ON DELETE CASCADE,
    transcription_id TEXT REFERENCES transcription_index(id) ON DELETE CASCADE,
    skill_result_id TEXT REFERENCES skill_results(id) ON DELETE CASCADE,
    audio_path TEXT NOT NULL,
    voice_name TEXT NOT NULL,
    model TEXT NOT NULL,
    language TEXT,
    duration_s REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    CHECK (
        (conversation_message_id IS NOT NULL AND transcription_id IS NULL)
        OR (conversation_message_id IS NULL AND transcription_id IS NOT NULL)
    )
);

INSERT INTO tts_audio (
    id, conversation_message_id, transcription_id, skill_result_id, audio_path,
    voice_name, model, language, duration_s, created_at
)
SELECT
    id, conversation_message_id, NULL, skill_result_id, audio_path,
    voice_name, model, language, duration_s, created_at
FROM tts_audio_old;

DROP TABLE tts_audio_old;

CREATE INDEX idx_tts_audio_conversation_message_id ON tts_audio(conversation_message_id);
CREATE INDEX idx_tts_audio_transcription_id ON tts_audio(transcription_id);
CREATE INDEX idx_tts_audio_skill_result_id ON tts_audio(skill_result_id);
