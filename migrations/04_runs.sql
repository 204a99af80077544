CREATE TABLE IF NOT EXISTS runs (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    plugin_id uuid REFERENCES plugins (id) ON DELETE CASCADE,
    state text NOT NULL,
    process_id integer,
    process_start_time bigint,
    env jsonb NOT NULL DEFAULT '{}'::jsonb,
    logs text,
    started_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now(),
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    CONSTRAINT process_id_running_only CHECK (
        (state = 'running' AND process_id IS NOT NULL)
        OR (state <> 'running' AND process_id IS NULL)
    )
);
CREATE UNIQUE INDEX IF NOT EXISTS runs_pkey ON runs USING btree (id uuid_ops);
CREATE INDEX IF NOT EXISTS runs_plugin_id_idx ON runs USING btree (plugin_id uuid_ops);
GRANT ALL ON runs TO appuser;
