-- Transcription metrics recorded before models were stored get the model
-- each provider used at the time.
UPDATE provider_metrics SET model = 'base_en'
WHERE operation_type = 'transcription' AND model IS NULL AND provider = 'moonshine';
UPDATE provider_metrics SET model = 'nova-3'
WHERE operation_type = 'transcription' AND model IS NULL AND provider = 'deepgram';
UPDATE provider_metrics SET model = '@cf/deepgram/nova-3'
WHERE operation_type = 'transcription' AND model IS NULL AND provider = 'cloudflare';
UPDATE provider_metrics SET model = 'whisper-1'
WHERE operation_type = 'transcription' AND model IS NULL AND provider = 'openai';
UPDATE provider_metrics SET model = 'whisper-large-v3'
WHERE operation_type = 'transcription' AND model IS NULL AND provider = 'groq';

CREATE INDEX idx_provider_metrics_transcription_series
    ON provider_metrics(operation_type, provider, model, id DESC);
