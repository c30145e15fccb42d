-- The full-text index also covers the notes about a transcription's source.
DROP TRIGGER IF EXISTS transcription_index_ai;
DROP TRIGGER IF EXISTS transcription_index_ad;
DROP TRIGGER IF EXISTS transcription_index_au;
DROP TABLE IF EXISTS transcription_fts;

CREATE VIRTUAL TABLE transcription_fts USING fts5(
    title,
    full_text,
    source_notes,
    content='transcription_index',
    content_rowid='rowid'
);

INSERT INTO transcription_fts(rowid, title, full_text, source_notes)
SELECT rowid, title, full_text, source_notes FROM transcription_index;

CREATE TRIGGER transcription_index_ai AFTER INSERT ON transcription_index BEGIN
    INSERT INTO transcription_fts(rowid, title, full_text, source_notes)
    VALUES (new.rowid, new.title, new.full_text, new.source_notes);
END;

CREATE TRIGGER transcription_index_ad AFTER DELETE ON transcription_index BEGIN
    INSERT INTO transcription_fts(transcription_fts, rowid, title, full_text, source_notes)
    VALUES ('delete', old.rowid, old.title, old.full_text, old.source_notes);
END;

CREATE TRIGGER transcription_index_au AFTER UPDATE ON transcription_index BEGIN
    INSERT INTO transcription_fts(transcription_fts, rowid, title, full_text, source_notes)
    VALUES ('delete', old.rowid, old.title, old.full_text, old.source_notes);
    INSERT INTO transcription_fts(rowid, title, full_text, source_notes)
    VALUES (new.rowid, new.title, new.full_text, new.source_notes);
END;
