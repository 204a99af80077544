-- A small database for the gateway's grammar and security cases. The roles anon, appuser and
-- authenticator are cluster-wide and come from the application's first migration.
CREATE TABLE public.collections (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name text NOT NULL UNIQUE,
  meta jsonb NOT NULL DEFAULT '{}',
  is_deletable boolean NOT NULL DEFAULT true,
  created_at timestamptz NOT NULL DEFAULT now()
);

CREATE FUNCTION public.refuse_locked_delete() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NOT OLD.is_deletable THEN
    RAISE EXCEPTION 'Cannot delete non-deletable collection: %', OLD.name;
  END IF;
  RETURN OLD;
END $$;
CREATE TRIGGER refuse_locked_delete BEFORE DELETE ON public.collections
  FOR EACH ROW EXECUTE FUNCTION public.refuse_locked_delete();

CREATE TABLE public.items (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  collection_id uuid REFERENCES public.collections (id),
  content text,
  meta jsonb NOT NULL DEFAULT '{}',
  created_at timestamptz NOT NULL DEFAULT now()
);

-- Values of many kinds for the filter grammar.
CREATE TABLE public.things (
  id integer PRIMARY KEY,
  label text,
  tags text[],
  at timestamptz,
  flag boolean,
  n integer
);

-- Rows written by a trigger that records what SQL sees of the request.
CREATE TABLE public.audit (
  id serial PRIMARY KEY,
  claims text,
  role text,
  method text
);
CREATE FUNCTION public.record_request() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO public.audit (claims, role, method)
  VALUES (current_setting('request.jwt.claims', true), current_user,
          current_setting('request.method', true));
  RETURN NEW;
END $$;
CREATE TRIGGER record_request AFTER INSERT ON public.things
  FOR EACH ROW EXECUTE FUNCTION public.record_request();

-- Nobody but the superuser may read this.
CREATE TABLE public.secret_t (id integer PRIMARY KEY, v text);
INSERT INTO public.secret_t VALUES (1, 'hidden');

GRANT ALL ON public.collections, public.items, public.things, public.audit TO appuser;
GRANT USAGE ON SEQUENCE public.audit_id_seq TO appuser;

CREATE SCHEMA IF NOT EXISTS pgboss;
CREATE TYPE pgboss.job_state AS ENUM ('created', 'retry', 'active', 'completed', 'cancelled', 'failed');
CREATE TABLE pgboss.job (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name text NOT NULL,
  data jsonb,
  state pgboss.job_state NOT NULL DEFAULT 'created',
  created_on timestamptz NOT NULL DEFAULT now()
);
GRANT USAGE ON SCHEMA pgboss TO anon, appuser;
GRANT SELECT ON pgboss.job TO anon, appuser;

INSERT INTO public.collections (name, meta, is_deletable) VALUES
  ('url', '{"color":"#6b7280"}', false),
  ('Books', '{}', true);

INSERT INTO public.things (id, label, tags, at, flag, n) VALUES
  (1, 'a,b', '{x,"y z"}', '2024-05-01 10:00:00+01:00', true, 1),
  (2, 'c(d)', '{x}', '2024-05-01 12:00:00+00', false, 2),
  (3, 'say "hi"', '{}', NULL, NULL, 3),
  (4, 'q"x', '{"y z"}', '2024-05-02 00:00:00+00', true, 4),
  (5, 'a+b & c', NULL, NULL, false, 5),
  (6, 'plain', '{x,w}', NULL, NULL, NULL);

INSERT INTO pgboss.job (name, data, state) VALUES
  ('lirn-jobs', '{"type":"scrape","url":"a"}', 'created'),
  ('lirn-jobs', '{"type":"scrape","url":"b"}', 'active'),
  ('lirn-jobs', '{"type":"scrape","url":"c"}', 'created'),
  ('lirn-jobs', '{"type":"other"}', 'created'),
  ('lirn-jobs', '{"type":"scrape","url":"d"}', 'completed'),
  ('other-queue', '{"type":"scrape"}', 'created');
