-- Outputs of AI skills run on a transcription.
CREATE TABLE skill_results (
    id TEXT PRIMARY KEY NOT NULL,
    transcription_id TEXT NOT NULL REFERENCES transcription_index(id) ON DELETE CASCADE,
    skill_id TEXT NOT NULL,
    skill_name TEXT NOT NULL,
    output TEXT NOT NULL,
    model_used TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX idx_skill_results_created_at ON skill_results(created_at DESC);
CREATE INDEX idx_skill_results_transcription_id ON skill_results(transcription_id);
