CREATE TABLE dictation_lists (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_dictation_lists_sort_order ON dictation_lists(sort_order, created_at);

ALTER TABLE transcription_index ADD COLUMN list_id TEXT REFERENCES dictation_lists(id) ON DELETE SET NULL;
CREATE INDEX idx_transcription_index_list_id ON transcription_index(list_id);
