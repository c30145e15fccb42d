-- The meeting's folder relative to the meetings storage folder ('' is the
-- storage folder itself).
ALTER TABLE meetings ADD COLUMN folder_path TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_meetings_folder_path ON meetings(folder_path);
