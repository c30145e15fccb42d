-- Numbers the recording sessions of a meeting.
ALTER TABLE meeting_transcript_segments ADD COLUMN session INTEGER NOT NULL DEFAULT 0;
