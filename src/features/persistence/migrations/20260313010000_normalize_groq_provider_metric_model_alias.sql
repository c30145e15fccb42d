UPDATE provider_metrics SET model = 'whisper-large-v3-turbo'
WHERE operation_type = 'transcription' AND provider = 'groq' AND model = 'whisper-large-v3';
