// Configuration, the listening address, and a database that goes away.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import * as h from '../harness.mjs';

let cluster;
let gw;

before(async () => ({ cluster, gw } = await h.startServing('gwfix')));

after(() => h.stopServing({ cluster, gw }));

describe('configuration', () => {
  const base = () => h.gatewayEnv(cluster.info, 'gwfix');
  const cases = [
    ['no database URI', { PGRST_DB_URI: undefined }, /PGRST_DB_URI is not set/],
    ['no anonymous role', { PGRST_DB_ANON_ROLE: undefined }, /PGRST_DB_ANON_ROLE is not set/],
    ['no schemas', { PGRST_DB_SCHEMAS: undefined }, /PGRST_DB_SCHEMAS is not set/],
    ['an empty schema name', { PGRST_DB_SCHEMAS: 'public,,pgboss' }, /PGRST_DB_SCHEMAS holds an empty schema name/],
    ['no secret', { PGRST_JWT_SECRET: undefined }, /PGRST_JWT_SECRET is not set/],
    ['a 31-character secret', { PGRST_JWT_SECRET: 'x'.repeat(31) }, /PGRST_JWT_SECRET must be at least 32 characters/],
    ['an unknown log level', { PGRST_LOG_LEVEL: 'loud' }, /PGRST_LOG_LEVEL must be one of/],
    ['no port', { PGRST_SERVER_PORT: undefined }, /PGRST_SERVER_PORT is not set/],
    ['a port out of range', { PGRST_SERVER_PORT: '70000' }, /PGRST_SERVER_PORT must be a port number/],
    ['a port that is not a number', { PGRST_SERVER_PORT: '55000x' }, /PGRST_SERVER_PORT must be a port number/],
  ];
  for (const [name, change, message] of cases) {
    test(`refuses to start with ${name}`, () => {
      const env = { ...base(), ...change };
      for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
      const r = h.runGatewayToExit(env);
      assert.equal(r.status, 1, r.stderr);
      assert.match(r.stderr, message);
      assert.ok(!r.stderr.includes(h.SECRET));
      assert.ok(!r.stderr.includes(cluster.info.authenticator_password));
    });
  }

  test('a port in use is reported', () => {
    const r = h.runGatewayToExit({ ...base(), PGRST_SERVER_PORT: String(gw.port) });
    assert.equal(r.status, 1);
    assert.match(r.stderr, new RegExp(`Cannot listen on 127.0.0.1:${gw.port}`));
  });
});

describe('listening', () => {
  test('answers on 127.0.0.1 and nowhere else', async () => {
    const connects = (host) => new Promise((resolve) => {
      const s = net.connect(gw.port, host, () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    assert.equal(await connects('127.0.0.1'), true);
    assert.equal(await connects('127.0.0.2'), false);
  });

  test('one log line per request at info, without the token', async () => {
    const token = h.sign({ role: 'appuser' });
    const before = gw.log.length;
    await fetch(`${gw.url}/things?select=id&limit=1`, { headers: { Authorization: `Bearer ${token}` } });
    await new Promise((r) => setTimeout(r, 100));
    const lines = gw.log.slice(before);
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /\[info\] appuser "GET \/things\?select=id&limit=1" 200/);
    assert.ok(!lines[0].includes(token));
  });
});

describe('connections the database drops', () => {
  const token = h.sign({ role: 'appuser' });
  const call = (path, options) => h.call(gw.url, path, { token, ...options });
  const q = (text) => h.sql(cluster.info, 'gwfix', text);

  test('a connection the server dropped while idle does not fail a request', async () => {
    // Fill the pool, kill every pooled backend, then read and write at once.
    await Promise.all(Array.from({ length: 20 }, () => call('/things?select=id')));
    for (let round = 0; round < 2; round++) {
      const killed = q("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'lirn-gateway' AND datname = 'gwfix' AND state = 'idle'");
      assert.ok(Number(killed) > 0);
      const reads = await Promise.all(Array.from({ length: 10 }, () => call('/things?select=id&limit=1')));
      const write = await call('/things', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: `{"id":${60 + round}}` });
      assert.deepEqual(reads.map((x) => x.status), Array(10).fill(200), reads.map((x) => x.text).join('\n'));
      assert.equal(write.status, 201, write.text);
    }
    q('DELETE FROM things WHERE id IN (60, 61)');
  });

});

describe('the database goes away', () => {
  test('requests get 503 and the gateway keeps running', async () => {
    await cluster.stop();
    cluster = null;
    const token = h.sign({ role: 'appuser' });
    const r = await fetch(`${gw.url}/things`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(r.status, 503);
    assert.equal((await r.json()).code, 'PGRST001');
    assert.equal(gw.child.exitCode, null);
  });
});
