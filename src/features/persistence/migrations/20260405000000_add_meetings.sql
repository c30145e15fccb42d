-- Meetings: folders, meetings, transcript segments with their full-text
-- index, and highlighted passages.
CREATE TABLE meeting_folders (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE meetings (
    id TEXT PRIMARY KEY NOT NULL,
    folder_id TEXT REFERENCES meeting_folders(id) ON DELETE SET NULL,
    name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'setup',
    audio_mode TEXT NOT NULL DEFAULT 'mic_only',
    mic_recording_path TEXT,
    system_recording_path TEXT,
    duration_s REAL,
    started_at TEXT,
    ended_at TEXT,
    memo_file TEXT,
    ai_file TEXT,
    ai_status TEXT NOT NULL DEFAULT 'pending',
    ai_error TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meetings_created_at ON meetings(created_at DESC);
CREATE INDEX idx_meetings_folder_id ON meetings(folder_id);
CREATE INDEX idx_meetings_status ON meetings(status);

CREATE TABLE meeting_transcript_segments (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    transcription_id TEXT,
    speaker TEXT NOT NULL DEFAULT 'mic',
    text TEXT NOT NULL,
    start_s REAL NOT NULL,
    end_s REAL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meeting_segments_meeting ON meeting_transcript_segments(meeting_id, sort_order);

CREATE VIRTUAL TABLE meeting_transcript_fts USING fts5(
    text,
    content='meeting_transcript_segments',
    content_rowid='rowid'
);

CREATE TRIGGER meeting_transcript_fts_insert AFTER INSERT ON meeting_transcript_segments BEGIN
    INSERT INTO meeting_transcript_fts(rowid, text) VALUES (new.rowid, new.text);
END;

CREATE TRIGGER meeting_transcript_fts_delete AFTER DELETE ON meeting_transcript_segments BEGIN
    INSERT INTO meeting_transcript_fts(meeting_transcript_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
END;

CREATE TRIGGER meeting_transcript_fts_update AFTER UPDATE ON meeting_transcript_segments BEGIN
    INSERT INTO meeting_transcript_fts(meeting_transcript_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
    INSERT INTO meeting_transcript_fts(rowid, text) VALUES (new.rowid, new.text);
END;

CREATE TABLE meeting_highlights (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    start_segment_id TEXT NOT NULL,
    start_offset INTEGER NOT NULL,
    end_segment_id TEXT NOT NULL,
    end_offset INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_meeting_highlights_meeting ON meeting_highlights(meeting_id);
