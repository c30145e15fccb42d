-- One row per transcription, with a full-text index over its title and text.
CREATE TABLE transcription_index (
    id TEXT PRIMARY KEY NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    duration_s REAL,
    title TEXT,
    text_preview TEXT,
    full_text TEXT,
    tags TEXT,
    markdown_path TEXT NOT NULL,
    recording_path TEXT,
    provider TEXT,
    model TEXT,
    language TEXT
);

CREATE INDEX idx_transcription_index_status ON transcription_index(status);
CREATE INDEX idx_transcription_index_created_at ON transcription_index(created_at DESC);

CREATE VIRTUAL TABLE transcription_fts USING fts5(
    title,
    full_text,
    content='transcription_index',
    content_rowid='rowid'
);

CREATE TRIGGER transcription_index_ai AFTER INSERT ON transcription_index BEGIN
    INSERT INTO transcription_fts(rowid, title, full_text)
    VALUES (new.rowid, new.title, new.full_text);
END;

CREATE TRIGGER transcription_index_ad AFTER DELETE ON transcription_index BEGIN
    INSERT INTO transcription_fts(transcription_fts, rowid, title, full_text)
    VALUES ('delete', old.rowid, old.title, old.full_text);
END;

CREATE TRIGGER transcription_index_au AFTER UPDATE ON transcription_index BEGIN
    INSERT INTO transcription_fts(transcription_fts, rowid, title, full_text)
    VALUES ('delete', old.rowid, old.title, old.full_text);
    INSERT INTO transcription_fts(rowid, title, full_text)
    VALUES (new.rowid, new.title, new.full_text);
END;
