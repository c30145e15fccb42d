ALTER TABLE meetings ADD COLUMN description TEXT;
