ALTER TABLE pipeline_latency_metrics ADD COLUMN style_latency_ms INTEGER;
