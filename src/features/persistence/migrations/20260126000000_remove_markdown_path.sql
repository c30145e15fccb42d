-- Rebuilds transcription_index without markdown_path, with raw_text placed
-- after full_text. Rowids are copied so that transcription_fts stays valid.
--
-- Foreign keys are enforced on every connection, and dropping the old table
-- deletes its rows first, which would cascade into skill_results. The skill
-- results are therefore kept aside and put back once the new table is in
-- place.
CREATE TEMP TABLE skill_results_kept AS
    SELECT rowid AS kept_rowid, id, transcription_id, skill_id, skill_name, output, model_used, created_at
    FROM skill_results;

CREATE TABLE transcription_index_new (
    id TEXT PRIMARY KEY NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    duration_s REAL,
    title TEXT,
    text_preview TEXT,
    full_text TEXT,
    raw_text TEXT,
    tags TEXT,
    recording_path TEXT,
    provider TEXT,
    model TEXT,
    language TEXT
);

INSERT INTO transcription_index_new (
    rowid, id, created_at, updated_at, status, duration_s, title, text_preview,
    full_text, raw_text, tags, recording_path, provider, model, language
)
SELECT
    rowid, id, created_at, updated_at, status, duration_s, title, text_preview,
    full_text, raw_text, tags, recording_path, provider, model, language
FROM transcription_index;

DROP TRIGGER IF EXISTS transcription_index_ai;
DROP TRIGGER IF EXISTS transcription_index_ad;
DROP TRIGGER IF EXISTS transcription_index_au;

DROP TABLE transcription_index;
ALTER TABLE transcription_index_new RENAME TO transcription_index;

CREATE INDEX idx_transcription_index_status ON transcription_index(status);
CREATE INDEX idx_transcription_index_created_at ON transcription_index(created_at DESC);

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

INSERT INTO skill_results (rowid, id, transcription_id, skill_id, skill_name, output, model_used, created_at)
SELECT kept_rowid, id, transcription_id, skill_id, skill_name, output, model_used, created_at
FROM skill_results_kept
WHERE transcription_id IN (SELECT id FROM transcription_index);

DROP TABLE skill_results_kept;
