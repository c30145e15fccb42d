ALTER TABLE meetings ADD COLUMN calendar_event_id TEXT;
ALTER TABLE meetings ADD COLUMN scheduled_start_at TEXT;
ALTER TABLE meetings ADD COLUMN scheduled_end_at TEXT;
CREATE INDEX idx_meetings_calendar_event_id ON meetings(calendar_event_id);
