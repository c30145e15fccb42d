-- Where a transcription came from, with the built-in source categories.
ALTER TABLE transcription_index ADD COLUMN source TEXT NOT NULL DEFAULT 'Dictation';
ALTER TABLE transcription_index ADD COLUMN source_notes TEXT;

ALTER TABLE statistics_events ADD COLUMN source TEXT NOT NULL DEFAULT 'Dictation';
CREATE INDEX idx_statistics_events_source ON statistics_events(source);

CREATE TABLE source_categories (
    name TEXT PRIMARY KEY NOT NULL
);

INSERT OR IGNORE INTO source_categories (name) VALUES ('Dictation');
INSERT OR IGNORE INTO source_categories (name) VALUES ('Meeting');
INSERT OR IGNORE INTO source_categories (name) VALUES ('File');
