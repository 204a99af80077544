// What an outside caller can try: tokens, roles, and names or values meant to become SQL.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import * as h from '../harness.mjs';

let cluster;
let gw;
const appuser = h.sign({ role: 'appuser' });
const q = (text) => h.sql(cluster.info, 'gwfix', text);

// Every table's rows, so a case can show that nothing changed.
function snapshot() {
  return q(`SELECT string_agg(t, '|' ORDER BY t) FROM (
      SELECT 'c:' || md5(coalesce(string_agg(x::text, ',' ORDER BY x::text), '')) t FROM public.collections x
      UNION ALL SELECT 'i:' || md5(coalesce(string_agg(x::text, ',' ORDER BY x::text), '')) FROM public.items x
      UNION ALL SELECT 't:' || md5(coalesce(string_agg(x::text, ',' ORDER BY x::text), '')) FROM public.things x
      UNION ALL SELECT 's:' || md5(coalesce(string_agg(x::text, ',' ORDER BY x::text), '')) FROM public.secret_t x
      UNION ALL SELECT 'j:' || md5(coalesce(string_agg(x::text, ',' ORDER BY x::text), '')) FROM pgboss.job x
      UNION ALL SELECT 'tables:' || string_agg(relname, ',' ORDER BY relname) FROM pg_class
        WHERE relnamespace IN ('public'::regnamespace, 'pgboss'::regnamespace) AND relkind = 'r') s`);
}

const call = (path, options) => h.call(gw.url, path, options);

before(async () => ({ cluster, gw } = await h.startServing('gwfix')));

after(() => h.stopServing({ cluster, gw }));

describe('tokens', () => {
  // Time claims are signed when their case runs: starting the cluster may take a while.
  const now = () => Math.floor(Date.now() / 1000);
  const [head, body] = appuser.split('.');
  const forgedBody = Buffer.from(JSON.stringify({ role: 'postgres' })).toString('base64url');
  const cases = [
    ['no token: anon, who may not read app tables', undefined, 401, '42501'],
    ['forged payload under the original signature', `${head}.${forgedBody}.${appuser.split('.')[2]}`, 401, 'PGRST301'],
    ['signed with the wrong secret', h.sign({ role: 'appuser' }, 'another-secret-0123456789abcdef0123456'), 401, 'PGRST301'],
    ['alg none', h.sign({ role: 'appuser' }, h.SECRET, { alg: 'none' }).replace(/\.[^.]*$/, '.'), 401, 'PGRST301'],
    ['alg HS512', h.sign({ role: 'appuser' }, h.SECRET, { alg: 'HS512' }), 401, 'PGRST301'],
    ['two parts', `${head}.${body}`, 401, 'PGRST301'],
    ['garbage', 'not-a-token', 401, 'PGRST301'],
    ['a role that does not exist', h.sign({ role: 'ghost' }), 401, '22023'],
    ['a role holding SQL', h.sign({ role: 'appuser";drop table things;--' }), 401, '22023'],
    ['role none would fall back to the authenticator', h.sign({ role: 'none' }), 401, '22023'],
    ['a role the authenticator may not take', h.sign({ role: 'postgres' }), 403, '42501'],
    ['a non-string role', h.sign({ role: 42 }), 401, 'PGRST303'],
    // libpq would cut the role at the NUL and run as appuser; a newline would forge log lines.
    ['a role holding a NUL', h.sign({ role: 'appuser\u0000postgres' }), 401, 'PGRST303'],
    ['a role holding a newline', h.sign({ role: 'appuser\nforged: 0.0.0.0 "GET /secret_t" 200' }), 401, 'PGRST303'],
    ['a role holding a tab', h.sign({ role: 'app\tuser' }), 401, 'PGRST303'],
    ['a role holding DEL', h.sign({ role: 'appuser\u007f' }), 401, 'PGRST303'],
    ['expired a minute ago', () => h.sign({ role: 'appuser', exp: now() - 60 }), 401, 'PGRST303'],
    ['not valid for another minute', () => h.sign({ role: 'appuser', nbf: now() + 60 }), 401, 'PGRST303'],
    ['expired ten seconds ago: within the allowance', () => h.sign({ role: 'appuser', exp: now() - 10 }), 200, null],
    ['the window token', appuser, 200, null],
  ];
  for (const [name, token, status, code] of cases) {
    test(name, async () => {
      const r = await call('/things?select=id', { token: typeof token === 'function' ? token() : token });
      assert.equal(r.status, status, r.text);
      if (code) assert.equal(r.json.code, code);
      if (code?.startsWith('PGRST3')) assert.match(r.headers.get('www-authenticate'), /^Bearer error="invalid_token", error_description="/);
    });
  }

  test('an empty Bearer is refused; another scheme runs as anon', async () => {
    const empty = await fetch(`${gw.url}/things`, { headers: { Authorization: 'Bearer ' } });
    assert.equal(empty.status, 401);
    assert.equal((await empty.json()).code, 'PGRST301');
    const basic = await fetch(`${gw.url}/job?select=id`, { headers: { Authorization: 'Basic eDp5', 'Accept-Profile': 'pgboss' } });
    assert.equal(basic.status, 200);
    const lower = await fetch(`${gw.url}/things?select=id`, { headers: { Authorization: `bearer ${appuser}` } });
    assert.equal(lower.status, 200);
  });

  test('tokens never reach the log, and nothing a token holds starts a line of it', () => {
    assert.ok(gw.log.length > 0);
    assert.ok(!gw.log.some((l) => l.includes(appuser.split('.')[2])));
    assert.ok(!gw.log.some((l) => l.startsWith('forged')), 'a log line began with the forged text');
  });
});

describe('roles', () => {
  test('the ungranted table and anonymous writes are refused', async () => {
    const secret = await call('/secret_t', { token: appuser });
    assert.equal(secret.status, 403);
    assert.equal(secret.json.code, '42501');
    const w = await call('/things', { method: 'POST', body: { id: 99, label: 'anon' } });
    assert.equal(w.status, 401);
    assert.equal(w.headers.get('www-authenticate'), 'Bearer');
  });

  test('a role does not outlive its request on a pooled connection', async () => {
    for (let i = 0; i < 5; i++) {
      assert.equal((await call('/things?select=id', { token: appuser })).status, 200);
      const w = await call('/things', { method: 'POST', body: { id: 100 + i, label: 'leak' } });
      assert.equal(w.status, 401);
    }
    assert.equal(q(`SELECT count(*) FROM things WHERE label = 'leak'`), '0');
  });

  test('SQL sees the claims, the role and the method', async () => {
    const token = h.sign({ role: 'appuser', sub: 'user-7' });
    const r = await call('/things', { method: 'POST', token, body: { id: 50, label: 'audited' } });
    assert.equal(r.status, 201);
    const [claims, role, method] = q(`SELECT claims, role, method FROM audit ORDER BY id DESC LIMIT 1`).split('|');
    assert.deepEqual(JSON.parse(claims), { role: 'appuser', sub: 'user-7' });
    assert.equal(role, 'appuser');
    assert.equal(method, 'POST');
    q(`DELETE FROM things WHERE id = 50`);
  });
});

describe('injection', () => {
  let before;
  const cases = [
    ['a quote in a filter key', '/things?na%22me=eq.1', 'GET', 400, '42703'],
    ['a statement in a filter key', '/items?id%3Bdrop%20table%20items--=eq.1', 'DELETE', 400, '42703'],
    ['a comment in order', '/things?order=a%22%3B--', 'GET', 400, 'PGRST100'],
    ['an unknown order column', '/things?order=nosuch.desc', 'GET', 400, '42703'],
    ['a statement in select', '/things?select=id%3Bdrop%20table%20things', 'GET', 400, '42703'],
    ['an unknown column', '/things?nosuch=eq.1', 'DELETE', 400, '42703'],
    ['an unknown operator', '/things?id=foo.1', 'DELETE', 400, 'PGRST100'],
    ['a filter without an operator', '/things?id=1', 'DELETE', 400, 'PGRST100'],
    ['is with a non-keyword', '/things?flag=is.maybe', 'DELETE', 400, 'PGRST100'],
    ['a bad order modifier', '/things?order=id.up', 'GET', 400, 'PGRST100'],
    ['a negative limit', '/things?limit=-1', 'GET', 400, 'PGRST100'],
    ['a repeated reserved key', '/things?select=id&select=label', 'GET', 400, 'PGRST100'],
    ['a cast in select', '/things?select=id::text', 'GET', 400, 'PGRST127'],
    ['a JSON path filter', '/things?label-%3E%3Ex=eq.1', 'DELETE', 400, 'PGRST127'],
    ['a statement in the path', '/items%3Bdrop%20table%20items', 'GET', 404, 'PGRST205'],
    ['a schema-qualified path', '/pgboss.job', 'GET', 404, 'PGRST205'],
    ['a broken percent-encoding', '/things?id=eq.%zz', 'DELETE', 400, 'PGRST100'],
    ['a NUL byte in a value', '/things?label=eq.a%00b', 'DELETE', 400, 'PGRST100'],
  ];
  test('record the database', () => { before = snapshot(); });
  for (const [name, path, method, status, code] of cases) {
    test(name, async () => {
      const r = await call(path, { method, token: appuser });
      assert.equal(r.status, status, r.text);
      assert.equal(r.json.code, code);
    });
  }
  test('a value holding SQL matches nothing and a body key holding SQL is refused', async () => {
    const v = await call(`/things?label=eq.${encodeURIComponent("x' or '1'='1")}`, { token: appuser });
    assert.equal(v.status, 200);
    assert.deepEqual(v.json, []);
    const k = await call('/things', { method: 'POST', token: appuser, body: { 'a");--': 1 } });
    assert.equal(k.status, 400);
    assert.equal(k.json.code, 'PGRST204');
    const p = await call('/things', { token: appuser, headers: { 'Accept-Profile': 'x;drop' } });
    assert.equal(p.status, 406);
    assert.equal(p.json.code, 'PGRST106');
  });
  test('the database is unchanged', () => { assert.equal(snapshot(), before); });

  test('a value holding SQL is stored as text', async () => {
    const evil = "'); DROP TABLE things; --";
    const r = await call('/things?id=eq.6', { method: 'PATCH', token: appuser, body: { label: evil } });
    assert.equal(r.status, 204);
    assert.equal(q(`SELECT label FROM things WHERE id = 6`), evil);
  });
});
