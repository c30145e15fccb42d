-- Words the user corrected, offered for the dictionary.
CREATE TABLE dictionary_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    corrected_text TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'dismissed')),
    source TEXT NOT NULL DEFAULT 'custom_instruction',
    transcription_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_dictionary_suggestions_status ON dictionary_suggestions(status);
