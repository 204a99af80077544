DROP ROLE IF EXISTS authenticator;
CREATE ROLE authenticator LOGIN NOINHERIT NOCREATEDB NOCREATEROLE NOSUPERUSER;

DROP ROLE IF EXISTS anon;
CREATE ROLE anon NOLOGIN;
GRANT anon TO authenticator;

DROP ROLE IF EXISTS appuser;
CREATE ROLE appuser NOLOGIN;
GRANT appuser TO authenticator;

CREATE EXTENSION IF NOT EXISTS "uuid-ossp";
CREATE EXTENSION IF NOT EXISTS vector;

CREATE TABLE IF NOT EXISTS users (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS users_pkey ON users USING btree (id uuid_ops);
GRANT ALL ON users TO appuser;

CREATE TABLE IF NOT EXISTS collections (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    name text NOT NULL UNIQUE,
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS collections_pkey ON collections USING btree (id uuid_ops);
GRANT ALL ON collections TO appuser;

CREATE TABLE IF NOT EXISTS plugins (
    id uuid NOT NULL DEFAULT uuid_generate_v4() PRIMARY KEY,
    collection_id uuid REFERENCES collections (id),
    name text NOT NULL,
    priority integer NOT NULL DEFAULT 3,
    cron text,
    type text,
    env text,
    domains text,
    directories text,
    entry_file text DEFAULT 'index.ts',
    stdout text,
    stderr text,
    message text,
    meta jsonb NOT NULL DEFAULT '{}'::jsonb,
    created_at timestamp with time zone NOT NULL DEFAULT now(),
    updated_at timestamp with time zone NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX IF NOT EXISTS plugins_pkey ON plugins USING btree (id uuid_ops);
GRANT ALL ON plugins TO appuser;
