-- The Cloudflare provider id lost its model suffix.
UPDATE transcription_index SET provider = 'cloudflare' WHERE provider = 'cloudflare_whisper';
UPDATE provider_metrics SET provider = 'cloudflare' WHERE provider = 'cloudflare_whisper';
