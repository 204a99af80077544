CREATE TABLE IF NOT EXISTS items (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    collection_id uuid REFERENCES collections (id),
    content text,
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS items_pkey ON items USING btree (id uuid_ops);
GRANT ALL ON items TO appuser;
