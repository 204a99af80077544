// The plugin screens' writes (ui/src/lib/plugin-writes.ts), run as the front end runs them
// through the real client library against the gateway and PostgreSQL 17.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PostgrestClient } from '@supabase/postgrest-js';
import * as h from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../../ui');
// The front end's TypeScript module itself, loaded through the transform its tree ships with.
const { createJiti } = await import(path.join(uiDir, 'node_modules/jiti/lib/jiti.mjs'));
const jiti = createJiti(import.meta.url, { alias: { '@': path.join(uiDir, 'src') } });
const writes = await jiti.import(path.join(uiDir, 'src/lib/plugin-writes.ts'));

let cluster;
let gw;
let db;
const q = (text) => h.sql(cluster.info, 'lirn', text);
const token = h.sign({ role: 'appuser' });

/// A client as the window's, whose fetch can run a step just before a given method is sent.
function client(beforeSend) {
  return new PostgrestClient(gw.url, {
    headers: { Authorization: `Bearer ${token}` },
    fetch: async (input, init) => {
      await beforeSend?.(init?.method ?? 'GET');
      return fetch(input, init);
    },
  });
}

const row = (pid) => JSON.parse(q(`SELECT row_to_json(p) FROM plugins p WHERE id = '${pid}'`));

let pid;
const startMeta = { lirn: { name: 'Importer', type: 'ingest' }, env: { KEY: 'v' }, url: '/s/importer', state: { cursor: 1 } };

before(async () => {
  cluster = await h.startCluster();
  gw = await h.startGateway(h.gatewayEnv(cluster.info, 'lirn'));
  db = client();
});

after(async () => {
  await gw?.stop();
  await cluster?.stop();
});

beforeEach(() => {
  q('DELETE FROM plugins');
  pid = q(`INSERT INTO plugins (name, type, entry_file, meta, updated_at)
           VALUES ('Importer', 'ingest', 'main.ts', '${JSON.stringify(startMeta)}', '2026-01-01T00:00:00Z') RETURNING id`).split('\n')[0];
});

describe('remembering run inputs', () => {
  test('writes only meta.inputs, in the order set, and updated_at', async () => {
    const before = row(pid);
    await writes.writeRememberedInputs(db, pid, true, new Map([['query', 'cats'], ['10', ''], ['folder', '/home/u/a b.txt']]));
    const after = row(pid);
    assert.deepEqual(after.meta, { ...startMeta, inputs: { query: 'cats', 10: '', folder: '/home/u/a b.txt' } });
    assert.notEqual(after.updated_at, before.updated_at);
    assert.deepEqual({ ...after, meta: undefined, updated_at: undefined }, { ...before, meta: undefined, updated_at: undefined });
  });

  test('keeps a saved state that a run writes between the read and the write', async () => {
    let raced = false;
    const racing = client(async (method) => {
      if (method !== 'PATCH' || raced) return;
      raced = true;
      // What the exit waiter does when a run ends.
      q(`UPDATE plugins SET meta = jsonb_set(meta, '{state}', '{"cursor": 2}', true), updated_at = now() WHERE id = '${pid}'`);
    });
    await writes.writeRememberedInputs(racing, pid, true, new Map([['folder', '/x']]));
    assert.equal(raced, true);
    assert.deepEqual(row(pid).meta, { ...startMeta, state: { cursor: 2 }, inputs: { folder: '/x' } });
  });

  test('unticking removes inputs and keeps the rest; with none stored nothing is written', async () => {
    q(`UPDATE plugins SET meta = meta || '{"inputs": {"folder": "/old"}}' WHERE id = '${pid}'`);
    const written = row(pid).updated_at;
    await writes.writeRememberedInputs(db, pid, false, new Map([['folder', '/new']]));
    const cleared = row(pid);
    assert.deepEqual(cleared.meta, startMeta);
    assert.notEqual(cleared.updated_at, written);

    q(`UPDATE plugins SET updated_at = '2026-01-01T00:00:00Z' WHERE id = '${pid}'`);
    const stamp = row(pid).updated_at;
    await writes.writeRememberedInputs(db, pid, false, new Map([['folder', '/new']]));
    await writes.writeRememberedInputs(db, pid, true, new Map());
    assert.equal(row(pid).updated_at, stamp);
  });

  test('a row that is gone is an error, not a silent success', async () => {
    await assert.rejects(writes.writeRememberedInputs(db, '00000000-0000-4000-8000-000000000000', true, new Map([['a', 'b']])));
  });
});

describe('renaming and deleting', () => {
  test('a rename changes name and updated_at only', async () => {
    const before = row(pid);
    assert.equal(await writes.renamePlugin(db, pid, 'Renamed ✓'), null);
    const after = row(pid);
    assert.equal(after.name, 'Renamed ✓');
    assert.ok(Date.parse(after.updated_at) > Date.parse(before.updated_at));
    assert.deepEqual({ ...after, name: undefined, updated_at: undefined }, { ...before, name: undefined, updated_at: undefined });
  });

  test('deleting removes the plugin and its runs', async () => {
    q(`INSERT INTO runs (id, plugin_id, state, started_at, updated_at, meta)
       VALUES (gen_random_uuid(), '${pid}', 'failed', now(), now(), '{}')`);
    assert.equal(await writes.deletePlugin(db, pid), null);
    assert.equal(q(`SELECT count(*) FROM plugins WHERE id = '${pid}'`), '0');
    assert.equal(q(`SELECT count(*) FROM runs WHERE plugin_id = '${pid}'`), '0');
  });
});
