// The request grammar, statuses and headers, on a small fixture.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PostgrestClient } from '@supabase/postgrest-js';
import * as h from '../harness.mjs';

let cluster;
let gw;
let db;
const token = h.sign({ role: 'appuser' });
const q = (text) => h.sql(cluster.info, 'gwfix', text);

const call = (path, { auth = true, ...options } = {}) =>
  h.call(gw.url, path, { token: auth ? token : undefined, ...options });
const ids = (r) => r.json.map((x) => x.id);

before(async () => {
  ({ cluster, gw } = await h.startServing('gwfix'));
  db = new PostgrestClient(gw.url, { headers: { Authorization: `Bearer ${token}` } });
});

after(() => h.stopServing({ cluster, gw }));

describe('decoding and filters', () => {
  test('a + in a value, an & in a value', async () => {
    const plus = await db.from('things').select('id').eq('at', '2024-05-01T10:00:00+01:00');
    assert.deepEqual(plus.data, [{ id: 1 }]);
    const amp = await db.from('things').select('id').eq('label', 'a+b & c');
    assert.deepEqual(amp.data, [{ id: 5 }]);
    // A bare + is a space, as in forms.
    const space = await call('/things?select=id&label=eq.a%2Bb+%26+c');
    assert.deepEqual(space.json, [{ id: 5 }]);
  });

  const cases = [
    ['in with quoted elements', 'label=in.("a,b","c(d)",say "hi","q\\"x")', [1, 2, 3, 4]],
    ['in through the client quoting', null, [1, 2, 3, 4]],
    ['in.() matches nothing', 'id=in.()', []],
    ['not.in', 'id=not.in.(1,2,3,4,5)', [6]],
    ['cs on text[]', 'tags=cs.{x,"y z"}', [1]],
    ['ov on text[]', 'tags=ov.{w,"y z"}', [1, 4, 6]],
    ['is.null', 'flag=is.null', [3, 6]],
    ['not.is.null with upper case', 'flag=not.is.NULL', [1, 2, 4, 5]],
    ['is.true', 'flag=is.true', [1, 4]],
    ['like with *', 'label=like.*a*', [1, 3, 5, 6]],
    ['ilike', 'label=ilike.PLAIN', [6]],
    ['match', 'label=match.^[a-c]', [1, 2, 5]],
    ['a dot in the value', 'label=eq.a.b', []],
    ['gte and lt on one column', 'n=gte.2&n=lt.4', [2, 3]],
    ['isdistinct treats null as a value', 'n=isdistinct.1', [2, 3, 4, 5, 6]],
  ];
  for (const [name, filter, expected] of cases) {
    test(name, async () => {
      let got;
      if (filter === null) {
        const r = await db.from('things').select('id').in('label', ['a,b', 'c(d)', 'say "hi"', 'q"x']).order('id');
        assert.equal(r.error, null);
        got = r.data.map((x) => x.id);
      } else {
        const r = await call(`/things?select=id&order=id&${filter.split('&').map((f) => { const i = f.indexOf('='); return `${f.slice(0, i)}=${encodeURIComponent(f.slice(i + 1))}`; }).join('&')}`);
        assert.equal(r.status, 200, r.text);
        got = ids(r);
      }
      assert.deepEqual(got, expected);
    });
  }

  test('jsonb cs and an enum in-list infer their types', async () => {
    const r = await db.schema('pgboss').from('job').select('*', { count: 'exact', head: true })
      .eq('name', 'lirn-jobs').contains('data', { type: 'scrape' }).in('state', ['created', 'active']);
    assert.equal(r.count, 3);
    const bad = await call('/job?state=in.(created,nonsense)', { headers: { 'Accept-Profile': 'pgboss' } });
    assert.equal(bad.status, 400);
    assert.equal(bad.json.code, '22P02');
  });

  test('a strict filter on DELETE deletes nothing', async () => {
    for (const f of ['id=1', 'id=foo.1', 'flag=is.maybe', 'order=x.up', 'limit=-1']) {
      const r = await call(`/things?${f}`, { method: 'DELETE' });
      assert.equal(r.status, 400, f);
    }
    assert.equal(q('SELECT count(*) FROM things'), '6');
  });

  test('select with aliases and order with nulls placement', async () => {
    const r = await call('/things?select=key:id,label&order=n.desc.nullsfirst,id&limit=2');
    assert.deepEqual(r.json, [{ key: 6, label: 'plain' }, { key: 5, label: 'a+b & c' }]);
  });
});

describe('cardinality', () => {
  test('single on 0 and on 2 rows', async () => {
    for (const [filter, n] of [['id=eq.0', 0], ['id=in.(1,2)', 2]]) {
      const r = await call(`/things?${filter}`, { headers: { Accept: 'application/vnd.pgrst.object+json' } });
      assert.equal(r.status, 406);
      assert.deepEqual(r.json, { code: 'PGRST116', details: `The result contains ${n} rows`, hint: null, message: 'Cannot coerce the result to a single JSON object' });
    }
  });

  test('a singular PATCH over two rows is rolled back', async () => {
    const r = await db.from('things').update({ label: 'both' }).in('id', [1, 2]).select().single();
    assert.equal(r.status, 406);
    assert.equal(r.error.code, 'PGRST116');
    assert.equal(q(`SELECT count(*) FROM things WHERE label = 'both'`), '0');
  });

  test('insert().select().single() returns the object', async () => {
    const r = await db.from('collections').insert({ name: 'Single' }).select().single();
    assert.equal(r.status, 201);
    assert.equal(r.data.name, 'Single');
    assert.equal(r.data.is_deletable, true);
  });
});

describe('statuses and headers', () => {
  test('the Prefer matrix for POST, PATCH and DELETE', async () => {
    const cases = [
      ['POST', '/collections', {}, { name: 'm1' }, 201, ''],
      ['POST', '/collections?select=name', { Prefer: 'return=representation' }, { name: 'm2' }, 201, '[{"name":"m2"}]'],
      ['POST', '/collections', { Prefer: 'return=headers-only' }, { name: 'm3' }, 201, ''],
      ['PATCH', '/collections?name=eq.m1', {}, { meta: { a: 1 } }, 204, ''],
      ['PATCH', '/collections?name=eq.none&select=name', { Prefer: 'return=representation' }, { meta: {} }, 200, '[]'],
      ['PATCH', '/collections?name=eq.m2&select=name', { Prefer: 'return=representation' }, { name: 'm2b' }, 200, '[{"name":"m2b"}]'],
      ['DELETE', '/collections?name=eq.m1', {}, undefined, 204, ''],
      ['DELETE', '/collections?name=eq.m2b&select=name', { Prefer: 'return=representation' }, undefined, 200, '[{"name":"m2b"}]'],
    ];
    for (const [method, path, headers, body, status, text] of cases) {
      const r = await call(path, { method, headers, body });
      assert.equal(r.status, status, `${method} ${path}: ${r.text}`);
      assert.equal(r.text.replace(/\s/g, ''), text, `${method} ${path}`);
    }
    const id = q(`SELECT id FROM collections WHERE name = 'm3'`);
    const loc = await call('/collections', { method: 'POST', headers: { Prefer: 'return=headers-only' }, body: { name: 'm4' } });
    assert.match(loc.headers.get('location'), /^\/collections\?id=eq\.[0-9a-f-]{36}$/);
    assert.ok(id);
  });

  test('arrays insert with columns, and missing keys become null', async () => {
    const r = await db.from('things').insert([{ id: 20, label: 'x' }, { id: 21, n: 7 }]).select('id,label,n');
    assert.equal(r.status, 201);
    assert.deepEqual(r.data, [{ id: 20, label: 'x', n: null }, { id: 21, label: null, n: 7 }]);
    q('DELETE FROM things WHERE id >= 20');
  });

  test('missing=default gives each absent key its own column default, row by row', async () => {
    // items.meta is NOT NULL with a default; items.id defaults to a fresh uuid per row.
    const rows = [{ content: 'md1', meta: { k: 1 } }, { content: 'md2' }, { content: 'md3', meta: null }];
    const nulls = await db.from('items').insert(rows.slice(0, 2)).select('content,meta');
    assert.equal(nulls.status, 400);
    assert.equal(nulls.error.code, '23502');
    const explicitNull = await db.from('items').insert(rows, { defaultToNull: false }).select('content,meta');
    assert.equal(explicitNull.error.code, '23502', 'a key sent as null stays null');
    const r = await db.from('items').insert(rows.slice(0, 2), { defaultToNull: false }).select('id,content,meta');
    assert.equal(r.status, 201, JSON.stringify(r.error));
    assert.deepEqual(r.data.map(({ content, meta }) => ({ content, meta })),
      [{ content: 'md1', meta: { k: 1 } }, { content: 'md2', meta: {} }]);
    assert.notEqual(r.data[0].id, r.data[1].id);
    const minimal = await call('/items?columns=content,meta', { method: 'POST', headers: { Prefer: 'missing=default' }, body: [{ content: 'md4' }] });
    assert.equal(minimal.status, 201, minimal.text);
    assert.equal(minimal.headers.get('preference-applied'), 'missing=default');
    assert.equal(q(`SELECT string_agg(content || meta::text, ' ' ORDER BY content) FROM items WHERE content LIKE 'md%'`), 'md1{"k": 1} md2{} md4{}');
    q(`DELETE FROM items WHERE content LIKE 'md%'`);
  });

  test('missing=default takes every kind of default, row by row and in body order', async () => {
    const rows = [{ label: 'x', plain: 'p' }, { note: 'given', meta: { a: 1 } }, {}, { k: 100, label: null }];
    const r = await db.from('defaults_t').insert(rows, { defaultToNull: false }).select('n,u,k,label,note,meta,plain,doubled');
    assert.equal(r.status, 201, JSON.stringify(r.error));
    const note = "a;'quoted' note";
    const domain = 'from the domain';
    assert.deepEqual(r.data.map(({ label, note: nt, meta, plain }) => ({ label, note: nt, meta, plain })), [
      { label: 'x', note, meta: {}, plain: 'p' },
      { label: domain, note: 'given', meta: { a: 1 }, plain: null },
      { label: domain, note, meta: {}, plain: null },
      { label: null, note, meta: {}, plain: null },
    ]);
    const ns = r.data.map((x) => x.n);
    assert.deepEqual(ns, [...ns].sort((a, b) => a - b), 'the sequence follows the body');
    assert.equal(new Set(r.data.map((x) => x.u)).size, 4, 'a volatile default is drawn per row');
    assert.equal(r.data[3].k, 100);
    assert.equal(new Set(r.data.map((x) => x.k)).size, 4, 'the identity is drawn per row');
    for (const x of r.data) assert.equal(x.doubled, x.k * 2);

    const rep = { Prefer: 'missing=default, return=representation' };
    // [what, path, body, status, rows written or the error's code]
    const cases = [
      ['a key outside columns= is left out', '/defaults_t?columns=label&select=label,plain', [{ label: 'y', plain: 'ignored' }], 201, [{ label: 'y', plain: null }]],
      ['no listed key in any row: a row of defaults', '/defaults_t?columns=label,note&select=label,note', [{ other: 1 }, { note: 'n' }], 201, [{ label: domain, note }, { label: domain, note: 'n' }]],
      ['no listed key at all', '/audit?columns=claims&select=claims,role', [{ other: 1 }], 201, [{ claims: null, role: null }]],
      ['an empty array writes nothing', '/defaults_t?columns=label,note', [], 201, []],
      ['one object', '/defaults_t?columns=label,note&select=label,note', { note: 'o' }, 201, [{ label: domain, note: 'o' }]],
      ['every row carries every key', '/defaults_t?select=label,note', [{ label: 'e', note: '1' }, { note: '2', label: 'f' }], 201, [{ label: 'e', note: '1' }, { label: 'f', note: '2' }]],
      ['a key twice in a row counts once', '/defaults_t?select=label,note', '[{"label":"a","label":"b"},{"note":"n"}]', 201, [{ label: 'b', note }, { label: domain, note: 'n' }]],
      ['an element that is not an object', '/defaults_t', [{ label: 'x' }, 7], 400, 'PGRST102'],
      ['a listed key only after an element that is not an object', '/defaults_t?columns=label', [7, { label: 'x' }], 400, '22023'],
    ];
    for (const [what, path, body, status, expected] of cases) {
      const c = await call(path, { method: 'POST', headers: rep, body });
      assert.equal(c.status, status, `${what}: ${c.text}`);
      if (status === 201) assert.deepEqual(c.json, expected, what);
      else assert.equal(c.json.code, expected, what);
    }
    // The same write with return=minimal, as the application sends it.
    const minimal = await call('/audit?columns=claims', { method: 'POST', headers: { Prefer: 'missing=default' }, body: [{ other: 1 }] });
    assert.equal(minimal.status, 201, minimal.text);
    assert.equal(q('SELECT count(*) FROM audit WHERE role IS NULL'), '2');
    q('DELETE FROM audit WHERE role IS NULL; DELETE FROM defaults_t');
  });

  test('an upsert that only merges answers 200; one that inserts answers 201', async () => {
    const cases = [
      ['merges the existing row', [{ name: 'Books', meta: { up: 1 } }], 200],
      ['inserts a new row', [{ name: 'Upserted', meta: {} }], 201],
      ['inserts one and merges one', [{ name: 'Books', meta: { up: 2 } }, { name: 'Upserted2', meta: {} }], 201],
    ];
    for (const [what, rows, status] of cases) {
      const rep = await db.from('collections').upsert(rows, { onConflict: 'name' }).select('name,meta');
      assert.equal(rep.status, status, `${what}: ${JSON.stringify(rep.error)}`);
      assert.deepEqual(rep.data, rows, what);
      const minimal = await db.from('collections').upsert(rows, { onConflict: 'name' });
      assert.equal(minimal.status, 200, `${what}, again with return=minimal: every row merges`);
    }
    const fresh = await db.from('collections').upsert({ name: 'Upserted3', meta: {} }, { onConflict: 'name' });
    assert.equal(fresh.status, 201);
    const ignored = await db.from('collections').upsert({ name: 'Books', meta: {} }, { onConflict: 'name', ignoreDuplicates: true });
    assert.equal(ignored.status, 201, 'ignore-duplicates keeps its answer');
    assert.equal(q(`SELECT meta::text FROM collections WHERE name = 'Books'`), '{"up": 2}');
    q(`UPDATE collections SET meta = '{}' WHERE name = 'Books'; DELETE FROM collections WHERE name LIKE 'Upserted%'`);
  });

  test('counts, ranges and the end of the data', async () => {
    const head = await call('/job?name=eq.lirn-jobs&state=eq.created', { method: 'HEAD', headers: { 'Accept-Profile': 'pgboss', Prefer: 'count=exact' } });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-range'), '0-2/3');
    assert.equal(head.text, '');
    const none = await call('/job?name=eq.none', { method: 'HEAD', headers: { 'Accept-Profile': 'pgboss', Prefer: 'count=exact' } });
    assert.equal(none.headers.get('content-range'), '*/0');

    // 206 only where a known total is not covered; with a count, an offset past the end is 416.
    const count = { Prefer: 'count=exact' };
    const cases = [
      ['a page inside the total', '/things?order=id&offset=2&limit=2', count, 206, '2-3/6', [3, 4]],
      ['the whole total', '/things?order=id', count, 200, '0-5/6', [1, 2, 3, 4, 5, 6]],
      ['no rows asked of a known total', '/things?order=id&limit=0', count, 206, '*/6', []],
      ['no rows asked past the first', '/things?order=id&offset=2&limit=0', count, 206, '*/6', []],
      ['no rows of none', '/things?id=lt.0&limit=0', count, 200, '*/0', []],
      ['no rows asked, no count', '/things?order=id&limit=0', {}, 200, '*/*', []],
      ['the end of the data without a count', '/things?order=id&offset=4', {}, 200, '4-5/*', [5, 6]],
      ['a Range header', '/things?order=id', { Range: '1-2', 'Range-Unit': 'items' }, 200, '1-2/*', [2, 3]],
      ['past the end without a count', '/things?offset=10', {}, 200, '*/*', []],
      ['past the end with a count', '/things?offset=10', count, 416, '*/6', null],
    ];
    for (const [what, path, headers, status, range, rows] of cases) {
      const r = await call(path, { headers });
      assert.equal(r.status, status, `${what}: ${r.text}`);
      assert.equal(r.headers.get('content-range'), range, what);
      if (rows) assert.deepEqual(ids(r), rows, what);
      else assert.equal(r.json.code, 'PGRST103', what);
    }
  });

  test('media types, bodies, methods and paths', async () => {
    const cases = [
      [call('/things', { headers: { Accept: 'text/csv' } }), 406, 'PGRST107'],
      [call('/things', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: 'x' }), 415, 'PGRST107'],
      [call('/things', { method: 'POST', body: '{"id":' }), 400, 'PGRST102'],
      [call('/things', { method: 'POST', body: '' }), 400, 'PGRST102'],
      [call('/things', { method: 'PUT', body: {} }), 405, 'PGRST117'],
      [call('/'), 404, 'PGRST126'],
      [call('/things/1'), 404, 'PGRST125'],
      [call('/nosuch'), 404, 'PGRST205'],
      [call('/things', { headers: { Prefer: 'handling=strict, bogus=1' } }), 400, 'PGRST122'],
      [call('/things', { headers: { 'Accept-Profile': 'private' } }), 406, 'PGRST106'],
      [call('/things?id=like.1*'), 404, '42883'],
      [call('/things?id=like.1*'), 404, '42883'],
      [call('/things', { method: 'POST', headers: { 'Content-Profile': 'private' }, body: {} }), 406, 'PGRST106'],
    ];
    for (const [p, status, code] of cases) {
      const r = await p;
      assert.equal(r.status, status, r.text);
      assert.equal(r.json.code, code);
    }
    const schemaMsg = await call('/things', { headers: { 'Accept-Profile': 'private' } });
    assert.equal(schemaMsg.json.message, 'The schema must be one of the following: public, pgboss');
    const unknown = await call('/nosuch');
    assert.equal(unknown.json.message, "Could not find the table 'public.nosuch' in the schema cache");
    const tolerant = await call('/things?select=id&limit=1', { headers: { Prefer: 'bogus=1' } });
    assert.equal(tolerant.status, 200);
  });

  test('a table created after start is found; a reload notice shows a new column', async () => {
    q('CREATE TABLE pgboss.late (id int); GRANT SELECT ON pgboss.late TO appuser; INSERT INTO pgboss.late VALUES (1)');
    // Misses read the catalogue a few times a second at most: the table shows within one.
    let late;
    for (let i = 0; i < 20; i++) {
      late = await call('/late', { headers: { 'Accept-Profile': 'pgboss' } });
      if (late.status === 200) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    assert.equal(late.status, 200, late.text);
    assert.deepEqual(late.json, [{ id: 1 }]);
    q("ALTER TABLE pgboss.late ADD COLUMN extra text DEFAULT 'e'");
    q("NOTIFY pgrst, 'reload schema'");
    let r;
    for (let i = 0; i < 50; i++) {
      r = await call('/late?select=extra', { headers: { 'Accept-Profile': 'pgboss' } });
      if (r.status === 200) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    assert.deepEqual(r.json, [{ extra: 'e' }]);
  });
});

describe('ordered pages', () => {
  // The view reads the same rows as the table, each page through the plain statement: a page of
  // the table must answer as the view's does. Within a tie of the order the rows may come in
  // another order, but the pages of one order still hold every row exactly once.
  const orders = ['id.desc', 'grp,id', 'at.desc', 'at.asc.nullsfirst', 'grp.desc.nullslast,at', 'grp.nullsfirst'];
  const keyOf = (order) => {
    const cols = order.split(',').map((term) => term.split('.')[0]);
    return (row) => JSON.stringify(cols.map((c) => row[c]));
  };
  const shown = 37; // 40 rows, 3 of them hidden by the policy

  test('every page holds the rows of the whole answer at its place, ties and NULLs included', async () => {
    for (const order of orders) {
      const whole = await call(`/pages?select=id,grp,at&order=${order}`);
      assert.equal(whole.status, 200, whole.text);
      assert.equal(whole.json.length, shown);
      const key = keyOf(order);
      const unique = order.endsWith(',id') || order.startsWith('id');
      for (const size of [1, 7, 16]) {
        const seen = [];
        for (let offset = 0; offset < shown + size; offset += size) {
          const at = `${order}, ${size} from ${offset}`;
          const prefer = offset % 2 ? { Prefer: 'count=exact' } : {};
          const [table, view] = await Promise.all(['pages', 'pages_v'].map((rel) =>
            call(`/${rel}?select=id,grp,at&order=${order}&limit=${size}&offset=${offset}`, { headers: prefer })));
          assert.equal(table.status, view.status, at);
          assert.equal(table.headers.get('content-range'), view.headers.get('content-range'), at);
          if (table.status === 416) continue;
          const expected = whole.json.slice(offset, offset + size);
          assert.deepEqual(table.json.map(key), expected.map(key), at);
          if (unique) assert.deepEqual(table.json, view.json, at);
          seen.push(...table.json.map((r) => r.id));
        }
        const sorted = (a) => [...a].sort((x, y) => x - y);
        assert.deepEqual(sorted(seen), sorted(whole.json.map((r) => r.id)), `${order}, pages of ${size}`);
      }
    }
  });

  test('whole rows, ranges, single objects and the end of the data answer as the plain statement does', async () => {
    const object = { Accept: 'application/vnd.pgrst.object+json' };
    const cases = [
      ['select=*&order=grp.desc,id&limit=5&offset=12', {}],
      ['select=body,n:id&order=at.nullsfirst,id&limit=4', {}],
      ['select=*&order=id', { Range: '3-9', 'Range-Unit': 'items' }],
      ['select=id&order=at,id&limit=1&offset=2', object],
      ['select=id&order=at,id&limit=2&offset=2', object],
      ['select=id&order=id&limit=0', { Prefer: 'count=exact' }],
      ['select=id&order=id&limit=5&offset=100', {}],
      ['select=id&order=id&limit=5&offset=100', { Prefer: 'count=exact' }],
      ['select=id&grp=eq.1&order=at.desc,id&limit=3&offset=1', { Prefer: 'count=exact' }],
      ['select=id,nosuch&order=id&limit=3', {}],
      ['select=id&order=nosuch&limit=3', {}],
    ];
    for (const [query, headers] of cases) {
      const [table, view] = await Promise.all(['pages', 'pages_v'].map((rel) => call(`/${rel}?${query}`, { headers })));
      assert.equal(table.status, view.status, `${query}: ${table.text}`);
      assert.equal(table.headers.get('content-range'), view.headers.get('content-range'), query);
      assert.equal(table.headers.get('content-type'), view.headers.get('content-type'), query);
      if (table.status < 400) assert.deepEqual(table.json, view.json, query);
      else assert.equal(table.json.code, view.json.code, query);
    }
  });

  test('a table whose columns are granted one by one pages through those columns', async () => {
    const r = await call('/pages_cols?select=id,grp&order=grp,id&limit=3&offset=2');
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json, [{ id: 9, grp: 0 }, { id: 1, grp: 1 }, { id: 4, grp: 1 }]);
    const refused = await call('/pages_cols?order=grp&limit=3&offset=2');
    assert.equal(refused.status, 403, refused.text);
  });
});

describe('load', () => {
  test('more concurrent requests than pooled connections all succeed', async () => {
    const all = await Promise.all(Array.from({ length: 60 }, (_, i) =>
      call(`/things?select=id&id=eq.${(i % 6) + 1}`, { headers: { Accept: 'application/vnd.pgrst.object+json' } })));
    assert.deepEqual(all.map((r) => r.status), Array(60).fill(200));
    assert.deepEqual(all.map((r) => r.json.id), Array.from({ length: 60 }, (_, i) => (i % 6) + 1));
  });

  test('bodies and results far larger than the socket buffers arrive whole', async () => {
    // Megabytes each way: the statement is sent, and its result read, in many pieces.
    const big = Array.from({ length: 7 }, (_, i) => ({ id: 900 + i, label: String.fromCharCode(97 + i).repeat(1000000) }));
    const w = await call('/things', { method: 'POST', body: big });
    assert.equal(w.status, 201, w.text);
    const all = await Promise.all(Array.from({ length: 4 }, () => call('/things?select=id,label&id=gte.900&order=id')));
    for (const r of all) {
      assert.equal(r.status, 200);
      assert.deepEqual(r.json.map((x) => [x.id, x.label.length, x.label[0]]), big.map((x) => [x.id, 1000000, x.label[0]]));
    }
    q('DELETE FROM things WHERE id >= 900');
  });
});

describe('browsers', () => {
  test('preflight echoes the requested headers', async () => {
    const r = await fetch(`${gw.url}/things`, {
      method: 'OPTIONS',
      headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'prefer, accept-profile, x-retry-count' },
    });
    assert.equal(r.status, 200);
    assert.equal(r.headers.get('access-control-allow-origin'), 'app://localhost');
    assert.equal(r.headers.get('access-control-allow-credentials'), 'true');
    assert.match(r.headers.get('access-control-allow-headers'), /prefer, accept-profile, x-retry-count/);
    assert.match(r.headers.get('access-control-allow-methods'), /PATCH/);
    assert.equal(r.headers.get('access-control-max-age'), '86400');
  });

  test('responses expose Content-Range', async () => {
    const r = await call('/things?limit=1', { headers: { Origin: 'app://localhost' } });
    assert.match(r.headers.get('access-control-expose-headers'), /Content-Range/);
    const e = await call('/nosuch', { headers: { Origin: 'app://localhost' } });
    assert.equal(e.headers.get('access-control-allow-origin'), 'app://localhost');
  });

  test('a foreign Host is refused', async () => {
    const r = await new Promise((resolve, reject) => {
      import('node:http').then(({ request }) => {
        const req = request({ host: '127.0.0.1', port: gw.port, path: '/things', headers: { Host: 'evil.example:80', Authorization: `Bearer ${token}` } }, (res) => {
          res.resume();
          resolve(res.statusCode);
        });
        req.on('error', reject);
        req.end();
      });
    });
    assert.equal(r, 400);
  });

  test('oversized bodies and headers get a JSON refusal', async () => {
    // Raw requests: the refusal comes before the body, so a client still sending would see a reset.
    const raw = (text) => new Promise((resolve, reject) => {
      import('node:net').then(({ connect }) => {
        const s = connect(gw.port, '127.0.0.1', () => s.write(text));
        let out = '';
        s.on('data', (d) => { out += d; });
        s.on('end', () => resolve(out));
        s.on('error', reject);
        s.setTimeout(5000, () => { s.destroy(); reject(new Error('no answer')); });
      });
    });
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const big = await raw(`POST /things HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 9000000\r\n\r\n[`);
    assert.match(big, /^HTTP\/1.1 413 /);
    assert.match(big, /"code":"PGRST100"/);
    const headers = await raw(`GET /things HTTP/1.1\r\n${host}X-Pad: ${'a'.repeat(20000)}\r\n\r\n`);
    assert.match(headers, /^HTTP\/1.1 431 /);
    const garbage = await raw('NOT HTTP AT ALL\r\n\r\n');
    assert.match(garbage, /^HTTP\/1.1 400 /);
  });
});
