-- Finds the newest transcription metric of a transcription.
CREATE INDEX idx_provider_metrics_transcription_lookup
    ON provider_metrics(transcription_id, operation_type, id DESC);
