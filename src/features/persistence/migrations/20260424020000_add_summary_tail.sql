-- The last segment when the AI summary was made, to tell a stale summary.
ALTER TABLE meetings ADD COLUMN ai_summary_tail_segment_id TEXT;
ALTER TABLE meetings ADD COLUMN ai_summary_tail_end_s REAL;
