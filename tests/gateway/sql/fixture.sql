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

-- Rows to page through: ties and NULLs in the order keys, stored out of key order, and rows
-- that a policy hides from the roles that read them. The view reads the same rows.
CREATE TABLE public.pages (
  id integer PRIMARY KEY,
  grp integer,
  at timestamptz,
  hidden boolean NOT NULL DEFAULT false,
  body text
);
INSERT INTO public.pages (id, grp, at, hidden, body)
SELECT g, CASE WHEN g % 5 = 0 THEN NULL ELSE g % 3 END,
       CASE WHEN g % 4 = 0 THEN NULL ELSE '2024-01-01 00:00:00+00'::timestamptz + (g % 7) * interval '1 hour' END,
       g % 11 = 0, repeat('p', g)
FROM generate_series(1, 40) g ORDER BY (g * 17) % 41;
UPDATE public.pages SET body = body || '!' WHERE id % 6 = 0;
ALTER TABLE public.pages ENABLE ROW LEVEL SECURITY;
CREATE POLICY pages_shown ON public.pages FOR SELECT USING (NOT hidden);
CREATE VIEW public.pages_v WITH (security_invoker = true) AS SELECT * FROM public.pages;
-- Columns granted one by one: the role may read these and nothing else of the rows.
CREATE TABLE public.pages_cols (id integer PRIMARY KEY, grp integer, secret text);
INSERT INTO public.pages_cols SELECT g, g % 3, 's' FROM generate_series(1, 9) g ORDER BY g DESC;

GRANT ALL ON public.collections, public.items, public.things, public.audit TO appuser;
GRANT SELECT ON public.pages, public.pages_v TO appuser;
GRANT SELECT (id, grp) ON public.pages_cols TO appuser;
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
