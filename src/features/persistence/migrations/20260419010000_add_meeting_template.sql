ALTER TABLE meetings ADD COLUMN template_id TEXT;
ALTER TABLE meetings ADD COLUMN custom_summary_prompt TEXT;
