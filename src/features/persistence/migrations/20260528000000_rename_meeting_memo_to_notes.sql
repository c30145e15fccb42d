ALTER TABLE meetings RENAME COLUMN memo_file TO notes_file;
