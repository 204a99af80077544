ALTER TABLE items ADD COLUMN IF NOT EXISTS content_tsvector tsvector;

UPDATE items SET content_tsvector = to_tsvector('english', content) WHERE content IS NOT NULL;

CREATE OR REPLACE FUNCTION items_tsvector_update_trigger() RETURNS trigger AS $$
BEGIN
    NEW.content_tsvector := to_tsvector('english', NEW.content);
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = 'tsvector_update_items_trigger') THEN
        CREATE TRIGGER tsvector_update_items_trigger
            BEFORE INSERT OR UPDATE OF content ON items
            FOR EACH ROW EXECUTE FUNCTION items_tsvector_update_trigger();
    END IF;
END
$$;

CREATE INDEX IF NOT EXISTS idx_items_content_tsvector ON items USING gin (content_tsvector)
    WITH (fastupdate = off);

GRANT ALL ON items TO appuser;
