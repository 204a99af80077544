ALTER TABLE items ADD COLUMN IF NOT EXISTS ingested boolean NOT NULL DEFAULT FALSE;
UPDATE items SET ingested = FALSE WHERE ingested IS NULL;
GRANT ALL ON items TO appuser;
