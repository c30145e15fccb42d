ALTER TABLE notifications ADD COLUMN action_label TEXT;
ALTER TABLE notifications ADD COLUMN action_route TEXT;
