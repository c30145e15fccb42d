-- Named summaries of a meeting, and markers of one-time data changes.
CREATE TABLE meeting_summaries (
    id TEXT PRIMARY KEY NOT NULL,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    error TEXT,
    content_hash TEXT,
    model TEXT,
    provider TEXT,
    template_id TEXT,
    custom_prompt TEXT,
    tail_segment_id TEXT,
    tail_end_s REAL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (meeting_id, name)
);

CREATE INDEX meeting_summaries_meeting_id_idx ON meeting_summaries(meeting_id);

CREATE TABLE app_state (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
