-- A segment whose transcription failed keeps the failure and its retries.
ALTER TABLE meeting_transcript_segments ADD COLUMN transcription_status TEXT NOT NULL DEFAULT 'complete';
ALTER TABLE meeting_transcript_segments ADD COLUMN error_message TEXT;
ALTER TABLE meeting_transcript_segments ADD COLUMN failed_at TEXT;
ALTER TABLE meeting_transcript_segments ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0;
