-- A completed summary records the revision its generation started from, and
-- a completion without a recorded start keeps the earlier revision and time.
-- Meeting names, descriptions and folder paths get a full-text index.
DROP TRIGGER IF EXISTS meeting_summary_generation_complete;

CREATE TRIGGER meeting_summary_generation_complete
AFTER UPDATE OF content_hash ON meeting_summaries
WHEN new.status = 'complete'
  AND (old.content_hash IS NOT new.content_hash OR old.status IS NOT 'complete')
BEGIN
    INSERT INTO meeting_summary_source_versions (summary_id, pending_revision, completed_revision, completed_at)
    VALUES (
        new.id,
        NULL,
        COALESCE((SELECT revision FROM meeting_content_revisions WHERE meeting_id = new.meeting_id), 0),
        strftime('%Y-%m-%dT%H:%M:%f', 'now')
    )
    ON CONFLICT(summary_id) DO UPDATE SET
        completed_revision = COALESCE(
            meeting_summary_source_versions.pending_revision,
            meeting_summary_source_versions.completed_revision,
            (SELECT revision FROM meeting_content_revisions WHERE meeting_id = new.meeting_id),
            0
        ),
        completed_at = CASE
            WHEN meeting_summary_source_versions.pending_revision IS NOT NULL
                THEN strftime('%Y-%m-%dT%H:%M:%f', 'now')
            ELSE COALESCE(meeting_summary_source_versions.completed_at, strftime('%Y-%m-%dT%H:%M:%f', 'now'))
        END,
        pending_revision = NULL;
END;

CREATE VIRTUAL TABLE meeting_metadata_fts USING fts5(
    name,
    description,
    folder_path,
    content='meetings',
    content_rowid='rowid',
    tokenize='unicode61'
);

INSERT INTO meeting_metadata_fts(meeting_metadata_fts) VALUES ('rebuild');

CREATE TRIGGER meeting_metadata_insert AFTER INSERT ON meetings BEGIN
    INSERT INTO meeting_metadata_fts(rowid, name, description, folder_path)
    VALUES (new.rowid, new.name, new.description, new.folder_path);
END;

CREATE TRIGGER meeting_metadata_update AFTER UPDATE OF name, description, folder_path ON meetings BEGIN
    INSERT INTO meeting_metadata_fts(meeting_metadata_fts, rowid, name, description, folder_path)
    VALUES ('delete', old.rowid, old.name, old.description, old.folder_path);
    INSERT INTO meeting_metadata_fts(rowid, name, description, folder_path)
    VALUES (new.rowid, new.name, new.description, new.folder_path);
END;

CREATE TRIGGER meeting_metadata_delete AFTER DELETE ON meetings BEGIN
    INSERT INTO meeting_metadata_fts(meeting_metadata_fts, rowid, name, description, folder_path)
    VALUES ('delete', old.rowid, old.name, old.description, old.folder_path);
END;
