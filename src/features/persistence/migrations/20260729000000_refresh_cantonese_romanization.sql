-- Romanisations made for Cantonese text may have been made as Mandarin:
-- they are cleared so that they are made again. Text counts as Cantonese
-- when its language says so (compared in lower case with '_' read as '-')
-- or when it holds one of the characters written only in Cantonese.
UPDATE transcription_index
SET romanized_text = NULL
WHERE romanized_text IS NOT NULL
  AND (
    lower(replace(COALESCE(language, ''), '_', '-')) IN ('cantonese', 'yue', 'zh-hk', 'zh-yue')
    OR lower(replace(COALESCE(language, ''), '_', '-')) GLOB 'yue-*'
    OR lower(replace(COALESCE(language, ''), '_', '-')) GLOB 'zh-*-hk'
    OR COALESCE(full_text, '') GLOB '*[嘅唔喺冇佢咗咁啱哋喎㗎喇嘢嚟俾畀攞睇啲噉]*'
  );

UPDATE transcription_versions
SET romanized_text = NULL
WHERE romanized_text IS NOT NULL
  AND (
    lower(replace(COALESCE(language, ''), '_', '-')) IN ('cantonese', 'yue', 'zh-hk', 'zh-yue')
    OR lower(replace(COALESCE(language, ''), '_', '-')) GLOB 'yue-*'
    OR lower(replace(COALESCE(language, ''), '_', '-')) GLOB 'zh-*-hk'
    OR COALESCE(full_text, '') GLOB '*[嘅唔喺冇佢咗咁啱哋喎㗎喇嘢嚟俾畀攞睇啲噉]*'
  );

UPDATE skill_results
SET romanized_output = NULL
WHERE romanized_output IS NOT NULL
  AND (
    output GLOB '*[嘅唔喺冇佢咗咁啱哋喎㗎喇嘢嚟俾畀攞睇啲噉]*'
    OR EXISTS (
      SELECT 1
      FROM transcription_index t
      WHERE t.id = skill_results.transcription_id
        AND (
          lower(replace(COALESCE(t.language, ''), '_', '-')) IN ('cantonese', 'yue', 'zh-hk', 'zh-yue')
          OR lower(replace(COALESCE(t.language, ''), '_', '-')) GLOB 'yue-*'
          OR lower(replace(COALESCE(t.language, ''), '_', '-')) GLOB 'zh-*-hk'
          OR COALESCE(t.full_text, '') GLOB '*[嘅唔喺冇佢咗咁啱哋喎㗎喇嘢嚟俾畀攞睇啲噉]*'
        )
    )
  );
