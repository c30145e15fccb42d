ALTER TABLE interpret_sessions ADD COLUMN mode TEXT NOT NULL DEFAULT 'interpret';
ALTER TABLE interpret_sessions ADD COLUMN system_prompt TEXT;
ALTER TABLE interpret_sessions ADD COLUMN conversation_config TEXT;
ALTER TABLE interpret_participants ADD COLUMN is_agent INTEGER NOT NULL DEFAULT 0;
