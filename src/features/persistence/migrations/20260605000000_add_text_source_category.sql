INSERT OR IGNORE INTO source_categories (name) VALUES ('Text');
