-- How many meetings were ever recorded and imported. The counts start from
-- the meetings present: the earliest audio source of a meeting tells whether
-- it was imported; a meeting without audio sources counts nowhere.
CREATE TABLE meeting_lifetime_counts (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    recorded INTEGER NOT NULL DEFAULT 0,
    imported INTEGER NOT NULL DEFAULT 0
);

INSERT INTO meeting_lifetime_counts (id, recorded, imported)
SELECT 1, counts.recorded, counts.imported
FROM (
    SELECT
        COALESCE(SUM(CASE WHEN origin = 'import' THEN 0 ELSE 1 END), 0) AS recorded,
        COALESCE(SUM(CASE WHEN origin = 'import' THEN 1 ELSE 0 END), 0) AS imported
    FROM (
        SELECT (
            SELECT s.source_type
            FROM meeting_audio_sources s
            WHERE s.meeting_id = m.id
            ORDER BY s.start_s
            LIMIT 1
        ) AS origin
        FROM meetings m
    )
    WHERE origin IS NOT NULL
) AS counts
WHERE NOT EXISTS (SELECT 1 FROM meeting_lifetime_counts WHERE id = 1);

INSERT OR IGNORE INTO meeting_lifetime_counts (id, recorded, imported) VALUES (1, 0, 0);
