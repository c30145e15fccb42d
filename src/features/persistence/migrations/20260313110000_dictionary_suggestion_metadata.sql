ALTER TABLE dictionary_suggestions ADD COLUMN original_text TEXT;
ALTER TABLE dictionary_suggestions ADD COLUMN context_snippet TEXT;
