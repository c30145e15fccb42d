ALTER TABLE meetings ADD COLUMN ai_content_hash TEXT;
