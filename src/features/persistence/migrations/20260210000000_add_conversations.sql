-- Skill presets and the conversation tables (folders, conversations,
-- participants, messages and their synthesised speech).
CREATE TABLE skill_presets (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    skill_ids TEXT NOT NULL DEFAULT '[]',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_skill_presets_sort_order ON skill_presets(sort_order);

CREATE TABLE conversation_folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE conversations (
    id TEXT PRIMARY KEY NOT NULL,
    folder_id TEXT REFERENCES conversation_folders(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_conversations_folder_id ON conversations(folder_id);

CREATE TABLE conversation_participants (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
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

CREATE INDEX idx_conversation_participants_conversation_id ON conversation_participants(conversation_id);

CREATE TABLE conversation_messages (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    participant_id TEXT NOT NULL REFERENCES conversation_participants(id) ON DELETE CASCADE,
    transcription_id TEXT NOT NULL REFERENCES transcription_index(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_conversation_messages_conversation_id ON conversation_messages(conversation_id);
CREATE INDEX idx_conversation_messages_transcription_id ON conversation_messages(transcription_id);

CREATE TABLE tts_audio (
    id TEXT PRIMARY KEY NOT NULL,
    conversation_message_id TEXT NOT NULL REFERENCES conversation_messages(id) ON DELETE CASCADE,
    skill_result_id TEXT REFERENCES skill_results(id) ON DELETE CASCADE,
    audio_path TEXT NOT NULL,
    voice_name TEXT NOT NULL,
    model TEXT NOT NULL,
    language TEXT,
    duration_s REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_tts_audio_conversation_message_id ON tts_audio(conversation_message_id);
