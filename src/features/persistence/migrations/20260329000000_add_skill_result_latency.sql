ALTER TABLE skill_results ADD COLUMN latency_ms INTEGER;
