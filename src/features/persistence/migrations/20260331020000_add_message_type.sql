ALTER TABLE interpret_messages ADD COLUMN message_type TEXT NOT NULL DEFAULT 'message';
