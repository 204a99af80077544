ALTER TABLE collections ADD COLUMN is_deletable boolean NOT NULL DEFAULT true;

INSERT INTO collections (name, meta, is_deletable)
VALUES ('url', '{"color": "#6b7280"}'::jsonb, false),
       ('image', '{"color": "#6b7280"}'::jsonb, false)
ON CONFLICT (name) DO UPDATE
    SET is_deletable = false,
        meta = jsonb_set(collections.meta, '{color}', '"#6b7280"');

CREATE OR REPLACE FUNCTION prevent_non_deletable_collection_deletion() RETURNS trigger AS $$
BEGIN
    IF OLD.is_deletable = false THEN
        RAISE EXCEPTION 'Cannot delete non-deletable collection: %', OLD.name;
    END IF;
    RETURN OLD;
END;
$$ LANGUAGE plpgsql;

CREATE TRIGGER prevent_non_deletable_collection_deletion_trigger
    BEFORE DELETE ON collections
    FOR EACH ROW EXECUTE FUNCTION prevent_non_deletable_collection_deletion();
