CREATE TABLE pending_issue_reports (
    id TEXT PRIMARY KEY,
    report_kind TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    next_attempt_at TEXT
);

CREATE INDEX idx_pending_issue_reports_next_attempt ON pending_issue_reports(next_attempt_at, created_at);
