ALTER TABLE meeting_folders ADD COLUMN parent_id TEXT REFERENCES meeting_folders(id) ON DELETE SET NULL;
