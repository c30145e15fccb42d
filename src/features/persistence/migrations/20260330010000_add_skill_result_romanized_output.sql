ALTER TABLE skill_results ADD COLUMN romanized_output TEXT;
