CREATE TABLE dictation_groups (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_dictation_groups_updated_at ON dictation_groups(updated_at DESC);

ALTER TABLE transcription_index ADD COLUMN group_id TEXT REFERENCES dictation_groups(id) ON DELETE SET NULL;
CREATE INDEX idx_transcription_index_group_id ON transcription_index(group_id);
