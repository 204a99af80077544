// The front end's calls, through the real client library, against the app's own schema.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PostgrestClient } from '@supabase/postgrest-js';
import * as h from '../harness.mjs';

let cluster;
let gw;
let db; // as the window token's role
let anon;
const q = (text) => h.sql(cluster.info, 'lirn', text);

before(async () => {
  ({ cluster, gw } = await h.startServing('lirn'));
  db = new PostgrestClient(gw.url, { headers: { Authorization: `Bearer ${h.sign({ role: 'appuser' })}` } });
  anon = new PostgrestClient(gw.url);
});

after(() => h.stopServing({ cluster, gw }));

describe('settings row', () => {
  test('reads as one object and as maybeSingle, then updates and returns the row', async () => {
    const one = await db.from('settings').select('*').single();
    assert.equal(one.error, null);
    assert.equal(one.status, 200);
    assert.equal(Array.isArray(one.data), false);
    assert.equal(one.data.meta.models.assistant.selected, 'ollama');

    const maybe = await db.from('settings').select('*').maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data.id, one.data.id);

    const meta = { ...one.data.meta, theme: 'dark' };
    const stamp = '2026-01-02T03:04:05+00:00';
    const upd = await db.from('settings')
      .update({ meta, ollama_url: 'http://127.0.0.1:11435', updated_at: stamp })
      .eq('id', one.data.id).select().single();
    assert.equal(upd.error, null);
    assert.equal(upd.status, 200);
    assert.equal(upd.data.ollama_url, 'http://127.0.0.1:11435');
    assert.equal(upd.data.meta.theme, 'dark');
    assert.equal(q(`SELECT ollama_url || ' ' || (meta->>'theme') || ' ' || (updated_at = '${stamp}') FROM settings`),
      'http://127.0.0.1:11435 dark true');
  });

  test('single() on a second row is refused and changes nothing', async () => {
    q(`INSERT INTO settings (ollama_url) VALUES ('second')`);
    const r = await db.from('settings').select('*').single();
    assert.equal(r.status, 406);
    assert.equal(r.error.code, 'PGRST116');
    assert.equal(r.error.details, 'The result contains 2 rows');
    const w = await db.from('settings').update({ ollama_url: 'both' }).neq('id', '00000000-0000-0000-0000-000000000000').select().single();
    assert.equal(w.status, 406);
    assert.equal(q(`SELECT count(*) FROM settings WHERE ollama_url = 'both'`), '0');
    q(`DELETE FROM settings WHERE ollama_url = 'second'`);
  });
});

describe('collections', () => {
  test('read, insert, duplicate name, delete and the non-deletable trigger', async () => {
    const list = await db.from('collections').select();
    assert.equal(list.error, null);
    assert.deepEqual(list.data.map((c) => c.name).sort(), ['image', 'url']);

    const ins = await db.from('collections').insert({ name: 'Books', meta: {} });
    assert.equal(ins.error, null);
    assert.equal(ins.status, 201);
    assert.equal(ins.data, null);

    const dup = await db.from('collections').insert({ name: 'Books', meta: {} });
    assert.equal(dup.status, 409);
    assert.equal(dup.error.code, '23505');

    const url = list.data.find((c) => c.name === 'url');
    const locked = await db.from('collections').delete().eq('id', url.id);
    assert.equal(locked.status, 400);
    assert.equal(locked.error.code, 'P0001');
    assert.equal(locked.error.message, 'Cannot delete non-deletable collection: url');
    assert.equal(q(`SELECT count(*) FROM collections WHERE name = 'url'`), '1');

    const books = q(`SELECT id FROM collections WHERE name = 'Books'`);
    q(`INSERT INTO items (collection_id, content) VALUES ('${books}', 'keeps it')`);
    const fk = await db.from('collections').delete().eq('id', books);
    assert.equal(fk.status, 409);
    assert.equal(fk.error.code, '23503');
    q(`DELETE FROM items WHERE collection_id = '${books}'`);

    const del = await db.from('collections').delete().eq('id', books);
    assert.equal(del.error, null);
    assert.equal(del.status, 204);
    assert.equal(q(`SELECT count(*) FROM collections WHERE name = 'Books'`), '0');
  });
});

describe('items', () => {
  test('by collection, newest first, in pages of 20; one by id; delete by collection', async () => {
    const cid = q(`INSERT INTO collections (name) VALUES ('Paged') RETURNING id`).split('\n')[0];
    q(`INSERT INTO items (collection_id, content, created_at)
       SELECT '${cid}', 'item ' || i, '2026-01-01'::timestamptz + i * interval '1 minute' FROM generate_series(1, 45) i`);
    q(`INSERT INTO items (content) VALUES ('elsewhere')`);
    const expected = q(`SELECT id FROM items WHERE collection_id = '${cid}' ORDER BY created_at DESC`).split('\n');
    const pages = [];
    for (const from of [0, 20, 40]) {
      const r = await db.from('items').select('*').eq('collection_id', cid)
        .order('created_at', { ascending: false }).range(from, from + 19);
      assert.equal(r.error, null);
      assert.equal(r.status, 200);
      pages.push(r.data.map((i) => i.id));
    }
    assert.deepEqual(pages.map((p) => p.length), [20, 20, 5]);
    assert.deepEqual(pages.flat(), expected);

    const one = await db.from('items').select('*').eq('id', expected[0]).single();
    assert.equal(one.error, null);
    assert.equal(one.data.content, 'item 45');
    const none = await db.from('items').select('*').eq('id', '00000000-0000-0000-0000-000000000000').single();
    assert.equal(none.status, 406);
    assert.equal(none.error.code, 'PGRST116');
    assert.match(none.error.details, /0 rows/);

    const del = await db.from('items').delete().eq('collection_id', cid);
    assert.equal(del.status, 204);
    assert.equal(q(`SELECT count(*) FROM items WHERE collection_id = '${cid}'`), '0');
    assert.equal(q(`SELECT count(*) FROM items`), '1');
  });
});

describe('plugins and runs', () => {
  let pid;
  let other;
  before(() => {
    pid = q(`INSERT INTO plugins (name, created_at) VALUES ('Scraper', '2026-01-02') RETURNING id`).split('\n')[0];
    other = q(`INSERT INTO plugins (name, created_at) VALUES ('Idle', '2026-01-01') RETURNING id`).split('\n')[0];
    q(`INSERT INTO runs (plugin_id, state, updated_at, meta) VALUES
        ('${pid}', 'completed', '2026-01-03', '{"n":1}'),
        ('${pid}', 'failed', '2026-01-05', '{"n":3}'),
        ('${pid}', 'processed', '2026-01-04', '{"n":2}')`);
  });

  test('list newest first, read exactly one, rename, update meta', async () => {
    const list = await db.from('plugins').select('*').order('created_at', { ascending: false });
    assert.deepEqual(list.data.map((p) => p.name), ['Scraper', 'Idle']);

    const one = await db.from('plugins').select('*').eq('id', pid).single();
    assert.equal(one.error, null);
    assert.equal(one.data.entry_file, 'index.ts');

    const rename = await db.from('plugins').update({ name: 'Renamed', updated_at: new Date().toISOString() }).eq('id', pid);
    assert.equal(rename.status, 204);
    const meta = await db.from('plugins').update({ meta: { env: { KEY: 'v' } }, updated_at: new Date().toISOString() }).eq('id', pid);
    assert.equal(meta.status, 204);
    assert.equal(q(`SELECT name || ' ' || (meta->'env'->>'KEY') FROM plugins WHERE id = '${pid}'`), 'Renamed v');
    const nomatch = await db.from('plugins').update({ name: 'x' }).eq('id', '00000000-0000-0000-0000-000000000000');
    assert.equal(nomatch.status, 204);
  });

  test('runs with five columns, and the latest run of a plugin', async () => {
    const runs = await db.from('runs').select('id,plugin_id,state,updated_at,meta').order('updated_at', { ascending: false });
    assert.equal(runs.error, null);
    assert.deepEqual(Object.keys(runs.data[0]).sort(), ['id', 'meta', 'plugin_id', 'state', 'updated_at']);
    assert.deepEqual(runs.data.map((r) => r.meta.n), [3, 2, 1]);

    const latest = await db.from('runs').select('*').eq('plugin_id', pid)
      .order('updated_at', { ascending: false }).limit(1).maybeSingle();
    assert.equal(latest.error, null);
    assert.equal(latest.data.state, 'failed');
    const none = await db.from('runs').select('*').eq('plugin_id', other)
      .order('updated_at', { ascending: false }).limit(1).maybeSingle();
    assert.equal(none.error, null);
    assert.equal(none.data, null);
  });

  test('deleting a plugin takes its runs with it', async () => {
    const del = await db.from('plugins').delete().eq('id', pid);
    assert.equal(del.status, 204);
    assert.equal(q(`SELECT count(*) FROM runs WHERE plugin_id = '${pid}'`), '0');
    assert.equal(q(`SELECT count(*) FROM plugins`), '1');
  });
});

describe('queue jobs in pgboss', () => {
  test('the two count-only reads', async () => {
    q(`INSERT INTO pgboss.job (name, data, state) VALUES
        ('lirn-jobs', '{"type":"scrape","url":"a"}', 'created'),
        ('lirn-jobs', '{"type":"scrape","url":"b"}', 'active'),
        ('lirn-jobs', '{"type":"scrape","url":"c"}', 'created'),
        ('lirn-jobs', '{"type":"other"}', 'created'),
        ('lirn-jobs', '{"type":"scrape"}', 'completed')`);
    const pending = await db.schema('pgboss').from('job').select('*', { count: 'exact', head: true })
      .eq('name', 'lirn-jobs').contains('data', { type: 'scrape' }).in('state', ['created', 'active']);
    assert.equal(pending.error, null);
    assert.equal(pending.status, 200);
    assert.equal(pending.count, 3);
    assert.equal(pending.data, null);

    const active = await db.schema('pgboss').from('job').select('*', { count: 'exact', head: true })
      .eq('name', 'lirn-jobs').eq('state', 'active');
    assert.equal(active.count, 1);
    const failed = await db.schema('pgboss').from('job').select('*', { count: 'exact', head: true })
      .eq('name', 'lirn-jobs').eq('state', 'failed');
    assert.equal(failed.error, null);
    assert.equal(failed.count, 0);
  });
});

describe('without a token', () => {
  test('anon may read the job table but not write app tables', async () => {
    const jobs = await anon.schema('pgboss').from('job').select('*', { count: 'exact', head: true });
    assert.equal(jobs.error, null);
    const w = await anon.from('collections').insert({ name: 'Nope' });
    assert.equal(w.status, 401);
    assert.equal(w.error.code, '42501');
    const r = await anon.from('collections').select();
    assert.equal(r.status, 401);
    assert.equal(q(`SELECT count(*) FROM collections WHERE name = 'Nope'`), '0');
  });

  test('appuser may not touch item_to_item', async () => {
    const r = await db.from('item_to_item').select();
    assert.equal(r.status, 403);
    assert.equal(r.error.code, '42501');
  });
});
