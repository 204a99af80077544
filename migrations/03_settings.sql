CREATE TABLE IF NOT EXISTS settings (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    ollama_url text,
    ollama_model text,
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS settings_pkey ON settings USING btree (id uuid_ops);
GRANT ALL ON settings TO appuser;
