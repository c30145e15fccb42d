DROP TABLE IF EXISTS quality_ratings;
