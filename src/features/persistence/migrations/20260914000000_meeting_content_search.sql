-- Searchable content of meetings, derived from their notes, summaries and
-- transcripts, with the bookkeeping that tells when it is stale: a content
-- revision per meeting, a queue of meetings to rebuild, and the revision each
-- summary was generated from.
CREATE TABLE meeting_content_documents (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    summary_id TEXT REFERENCES meeting_summaries(id) ON DELETE CASCADE,
    body TEXT NOT NULL,
    preview TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    generation_hash TEXT,
    source_revision INTEGER NOT NULL DEFAULT 0,
    completed_at TEXT NOT NULL DEFAULT '',
    UNIQUE (meeting_id, summary_id)
);

CREATE INDEX meeting_content_documents_meeting ON meeting_content_documents(meeting_id);

CREATE VIRTUAL TABLE meeting_content_fts USING fts5(
    body,
    content='meeting_content_documents',
    content_rowid='rowid',
    tokenize='unicode61'
);

CREATE TRIGGER meeting_content_insert AFTER INSERT ON meeting_content_documents BEGIN
    INSERT INTO meeting_content_fts(rowid, body) VALUES (new.rowid, new.body);
END;

CREATE TRIGGER meeting_content_delete AFTER DELETE ON meeting_content_documents BEGIN
    INSERT INTO meeting_content_fts(meeting_content_fts, rowid, body) VALUES ('delete', old.rowid, old.body);
END;

CREATE TRIGGER meeting_content_update AFTER UPDATE OF body ON meeting_content_documents BEGIN
    INSERT INTO meeting_content_fts(meeting_content_fts, rowid, body) VALUES ('delete', old.rowid, old.body);
    INSERT INTO meeting_content_fts(rowid, body) VALUES (new.rowid, new.body);
END;

CREATE TABLE meeting_content_revisions (
    meeting_id TEXT PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    revision INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE meeting_content_dirty (
    meeting_id TEXT PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE meeting_summary_source_versions (
    summary_id TEXT PRIMARY KEY NOT NULL REFERENCES meeting_summaries(id) ON DELETE CASCADE,
    pending_revision INTEGER,
    completed_revision INTEGER,
    completed_at TEXT
);

INSERT OR IGNORE INTO meeting_content_dirty (meeting_id) SELECT id FROM meetings;

CREATE TRIGGER meeting_content_new_meeting AFTER INSERT ON meetings BEGIN
    INSERT OR IGNORE INTO meeting_content_dirty (meeting_id) VALUES (new.id);
END;

CREATE TRIGGER meeting_content_meeting_changed AFTER UPDATE OF name, notes_file ON meetings BEGIN
    INSERT OR IGNORE INTO meeting_content_dirty (meeting_id) VALUES (new.id);
END;

CREATE TRIGGER meeting_content_summary_insert AFTER INSERT ON meeting_summaries BEGIN
    INSERT OR IGNORE INTO meeting_content_dirty (meeting_id) VALUES (new.meeting_id);
END;

CREATE TRIGGER meeting_content_summary_update AFTER UPDATE ON meeting_summaries BEGIN
    INSERT OR IGNORE INTO meeting_content_dirty (meeting_id) VALUES (new.meeting_id);
END;

CREATE TRIGGER meeting_content_segment_insert AFTER INSERT ON meeting_transcript_segments BEGIN
    INSERT INTO meeting_content_revisions (meeting_id, revision) VALUES (new.meeting_id, 1)
    ON CONFLICT(meeting_id) DO UPDATE SET revision = revision + 1;
END;

CREATE TRIGGER meeting_content_segment_update
AFTER UPDATE OF text, transcription_status, start_s, end_s ON meeting_transcript_segments
WHEN old.text IS NOT new.text
  OR old.transcription_status IS NOT new.transcription_status
  OR old.start_s IS NOT new.start_s
  OR old.end_s IS NOT new.end_s
BEGIN
    INSERT INTO meeting_content_revisions (meeting_id, revision) VALUES (new.meeting_id, 1)
    ON CONFLICT(meeting_id) DO UPDATE SET revision = revision + 1;
END;

-- When a meeting is deleted its segments go with it; a revision row for the
-- deleted meeting would break its foreign key, so none is written then.
CREATE TRIGGER meeting_content_segment_delete
AFTER DELETE ON meeting_transcript_segments
WHEN EXISTS (SELECT 1 FROM meetings WHERE id = old.meeting_id)
BEGIN
    INSERT INTO meeting_content_revisions (meeting_id, revision) VALUES (old.meeting_id, 1)
    ON CONFLICT(meeting_id) DO UPDATE SET revision = revision + 1;
END;

CREATE TRIGGER meeting_summary_generation_start
AFTER UPDATE OF status ON meeting_summaries
WHEN new.status = 'processing' AND old.status IS NOT 'processing'
BEGIN
    INSERT INTO meeting_summary_source_versions (summary_id, pending_revision)
    VALUES (
        new.id,
        COALESCE((SELECT revision FROM meeting_content_revisions WHERE meeting_id = new.meeting_id), 0)
    )
    ON CONFLICT(summary_id) DO UPDATE SET pending_revision = excluded.pending_revision;
END;

CREATE TRIGGER meeting_summary_generation_complete
AFTER UPDATE OF content_hash ON meeting_summaries
WHEN new.status = 'complete' AND old.content_hash IS NOT new.content_hash
BEGIN
    INSERT INTO meeting_summary_source_versions (summary_id, pending_revision, completed_revision, completed_at)
    VALUES (
        new.id,
        NULL,
        COALESCE(
            (SELECT pending_revision FROM meeting_summary_source_versions WHERE summary_id = new.id),
            (SELECT revision FROM meeting_content_revisions WHERE meeting_id = new.meeting_id),
            0
        ),
        strftime('%Y-%m-%dT%H:%M:%f', 'now')
    )
    ON CONFLICT(summary_id) DO UPDATE SET
        pending_revision = NULL,
        completed_revision = excluded.completed_revision,
        completed_at = excluded.completed_at;
END;
