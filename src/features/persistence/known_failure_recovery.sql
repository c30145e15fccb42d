-- The change of migration 20260214000000 in an order that works when foreign
-- keys are enforced: children are copied before their parents are dropped
-- and dropped before them, so that no drop has to look up a table that is
-- already gone. Run by the database open, not a migration of its own.
ALTER TABLE conversation_folders RENAME TO interpret_folders;

CREATE TABLE interpret_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    folder_id TEXT REFERENCES interpret_folders(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO interpret_sessions (id, folder_id, name, sort_order, created_at, updated_at)
SELECT id, folder_id, name, sort_order, created_at, updated_at FROM conversations;

CREATE TABLE interpret_participants (
    id TEXT PRIMARY KEY NOT NULL,
    session_id TEXT NOT NULL REFERENCES interpret_sessions(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    language TEXT,
    tts_enabled INTEGER NOT NULL DEFAULT 0,
    tts_autoplay INTEGER NOT NULL DEFAULT 0,
    tts_voice_name TEXT,
    tts_model TEXT,
    tts_speech_style TEXT,
    skill_preset_ids TEXT NOT NULL DEFAULT '[]',
    skill_ids TEXT NOT NULL DEFAULT '[]',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO interpret_participants (
    id, session_id, name, language, tts_enabled, tts_autoplay, tts_voice_name, tts_model,
    tts_speech_style, skill_preset_ids, skill_ids, sort_order, created_at, updated_at
)
SELECT
    id, conversation_id, name, language, tts_enabled, tts_autoplay, tts_voice_name, tts_model,
    tts_speech_style, skill_preset_ids, skill_ids, sort_order, created_at, updated_at
FROM conversation_participants;

CREATE TABLE interpret_messages (
    id TEXT PRIMARY KEY NOT NULL,
    session_id TEXT NOT NULL REFERENCES interpret_sessions(id) ON DELETE CASCADE,
    participant_id TEXT NOT NULL REFERENCES interpret_participants(id) ON DELETE CASCADE,
    transcription_id TEXT NOT NULL REFERENCES transcription_index(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO interpret_messages (id, session_id, participant_id, transcription_id, sort_order, created_at)
SELECT id, conversation_id, participant_id, transcription_id, sort_order, created_at
FROM conversation_messages;

CREATE TABLE tts_audio_new (
    id TEXT PRIMARY KEY NOT NULL,
    interpret_message_id TEXT REFERENCES interpret_messages(id) ON DELETE CASCADE,
    transcription_id TEXT REFERENCES transcription_index(id) ON DELETE CASCADE,
    skill_result_id TEXT REFERENCES skill_results(id) ON DELETE CASCADE,
    audio_path TEXT NOT NULL,
    voice_name TEXT NOT NULL,
    model TEXT NOT NULL,
    language TEXT,
    duration_s REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO tts_audio_new (
    id, interpret_message_id, transcription_id, skill_result_id, audio_path,
    voice_name, model, language, duration_s, created_at
)
SELECT
    id, conversation_message_id, transcription_id, skill_result_id, audio_path,
    voice_name, model, language, duration_s, created_at
FROM tts_audio;

DROP INDEX IF EXISTS idx_conversations_folder_id;
DROP INDEX IF EXISTS idx_conversation_participants_conversation_id;
DROP INDEX IF EXISTS idx_conversation_messages_conversation_id;
DROP INDEX IF EXISTS idx_conversation_messages_transcription_id;
DROP INDEX IF EXISTS idx_tts_audio_conversation_message_id;
DROP INDEX IF EXISTS idx_tts_audio_transcription_id;

DROP TABLE conversation_messages;
DROP TABLE conversation_participants;
DROP TABLE conversations;
DROP TABLE tts_audio;
ALTER TABLE tts_audio_new RENAME TO tts_audio;

CREATE INDEX idx_interpret_sessions_folder_id ON interpret_sessions(folder_id);
CREATE INDEX idx_interpret_participants_session_id ON interpret_participants(session_id);
CREATE INDEX idx_interpret_messages_session_id ON interpret_messages(session_id);
CREATE INDEX idx_interpret_messages_transcription_id ON interpret_messages(transcription_id);
CREATE INDEX idx_tts_audio_interpret_message_id ON tts_audio(interpret_message_id);
CREATE INDEX idx_tts_audio_transcription_id ON tts_audio(transcription_id);
CREATE INDEX idx_tts_audio_skill_result_id ON tts_audio(skill_result_id);
