// What a hostile page or client does to the gateway: bodies sent before their request is
// judged, foreign origins, floods of misses, descriptor exhaustion and huge offsets.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import * as h from '../harness.mjs';

let cluster;
let gw;
const token = h.sign({ role: 'appuser' });
const q = (text) => h.sql(cluster.info, 'gwfix', text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const call = (path, { auth = true, base, ...options } = {}) =>
  h.call(base ?? gw.url, path, { token: auth ? token : undefined, ...options });

// A raw connection that sends `head` (and `body`, if given) and collects what comes back.
function rawConnection(port, head, body) {
  const s = net.connect(port, '127.0.0.1');
  let out = '';
  const answered = new Promise((resolve, reject) => {
    s.on('data', (d) => { out += d; if (/\r\n\r\n/.test(out)) resolve(out); });
    s.on('end', () => resolve(out));
    s.on('error', (e) => (out ? resolve(out) : reject(e)));
  });
  s.on('connect', () => { s.write(head); if (body) s.write(body); });
  return { socket: s, answered, text: () => out };
}

function within(promise, ms, what) {
  return Promise.race([promise, sleep(ms).then(() => { throw new Error(`${what}: no answer in ${ms} ms`); })]);
}

before(async () => ({ cluster, gw } = await h.startServing('gwfix')));

after(() => h.stopServing({ cluster, gw }));

describe('bodies', () => {
  test('a tokenless write is refused before its body is read', async () => {
    // Only the head is sent: the answer must not wait for the 8 MB that never come.
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const c = rawConnection(gw.port, `POST /items HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 8000000\r\n\r\n`);
    const text = await within(c.answered, 3000, 'tokenless 8 MB POST');
    c.socket.destroy();
    assert.match(text, /^HTTP\/1.1 401 /);
    assert.match(text, /"code":"42501"/);
    assert.match(text, /WWW-Authenticate: Bearer/i);
    // The same with a bad token, and a missing table, are judged on the head too.
    for (const [auth, status] of [['Authorization: Bearer not-a-token\r\n', 401], [`Authorization: Bearer ${token}\r\nContent-Profile: private\r\n`, 406]]) {
      const d = rawConnection(gw.port, `POST /items HTTP/1.1\r\n${host}${auth}Content-Type: application/json\r\nContent-Length: 8000000\r\n\r\n`);
      const t = await within(d.answered, 3000, auth);
      d.socket.destroy();
      assert.match(t, new RegExp(`^HTTP/1.1 ${status} `), t);
    }
  });

  test('a body without a Content-Type is not JSON', async () => {
    const res = await fetch(`${gw.url}/things`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: new Uint8Array(Buffer.from('{"id":77}')) });
    assert.equal(res.status, 415);
    assert.equal((await res.json()).code, 'PGRST107');
    assert.equal(q('SELECT count(*) FROM things WHERE id = 77'), '0');
  });

  test('a write to a table the cache does not hold is answered 404 before its body is read', async () => {
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    for (const [method, auth] of [['POST', ''], ['POST', `Authorization: Bearer ${token}\r\n`], ['PATCH', '']]) {
      const c = rawConnection(gw.port, `${method} /nosuch_body HTTP/1.1\r\n${host}${auth}Content-Type: application/json\r\nContent-Length: 8000000\r\n\r\n`);
      const t = await within(c.answered, 3000, `${method} ${auth ? 'with' : 'without'} a token`);
      c.socket.destroy();
      assert.match(t, /^HTTP\/1.1 404 /, t);
      assert.match(t, /"code":"PGRST205"/);
    }
    // A table created since the cache was read is found by the read that a miss starts, once
    // the gap between such reads has passed.
    q('CREATE TABLE fresh_body (id integer)');
    q('GRANT ALL ON fresh_body TO appuser');
    await sleep(300);
    try {
      const r = await call('/fresh_body', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"id":1}' });
      assert.equal(r.status, 201, r.text);
    } finally {
      q('DROP TABLE fresh_body');
    }
  });

  test('a body that arrives too slowly is cut off', async () => {
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const c = rawConnection(gw.port, `POST /things HTTP/1.1\r\n${host}Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n[`);
    const closed = new Promise((r) => c.socket.on('close', r));
    // One byte every 200 ms keeps every read's idle timeout at bay, not the body's rate.
    const drip = setInterval(() => { if (!c.socket.destroyed) c.socket.write(' '); }, 200);
    const started = Date.now();
    try {
      await within(closed, 15000, 'a dripping body');
    } finally {
      clearInterval(drip);
      c.socket.destroy();
    }
    assert.ok(Date.now() - started >= 3000, 'cut off before its grace ended');
  });

  test('large bodies in flight beyond the bound get 503, and small writes still get in', async () => {
    // Eight bodies of 6.5 MiB received and the rest held back take what large bodies may hold;
    // a ninth large one is refused, while the application's small writes keep working.
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const head = (method, n) => `${method} /things?id=eq.-1 HTTP/1.1\r\n${host}Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nContent-Length: ${n}\r\n\r\n`;
    const part = '[' + ' '.repeat(6.5 * 1024 * 1024);
    const held = Array.from({ length: 8 }, () => rawConnection(gw.port, head('POST', 8 * 1024 * 1024), part));
    await Promise.all(held.map((c) => new Promise((r) => c.socket.once('connect', r))));
    await Promise.all(held.map((c) => new Promise((r) => (c.socket.writableLength === 0 ? r() : c.socket.once('drain', r)))));
    await sleep(500); // read by the gateway before the ninth comes, or the ninth takes a part of theirs
    try {
      const big = '{"label":"' + 'x'.repeat(4 * 1024 * 1024) + '"}';
      let refused;
      for (let i = 0; i < 50 && !refused; i++) {
        const c = rawConnection(gw.port, head('PATCH', big.length), big);
        const t = await within(c.answered, 5000, 'ninth large body');
        c.socket.destroy();
        if (/^HTTP\/1.1 503 /.test(t)) refused = t;
        else await sleep(50); // the eight bodies may not all be read yet
      }
      assert.ok(refused, 'no 503 while eight large bodies were in flight');
      assert.match(refused, /Retry-After: 1/i);
      assert.match(refused, /"code":"PGRSTX00"/);
      for (let i = 0; i < 20; i++) {
        const ok = await call('/things', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: `{"id":${700 + i},"label":"${'y'.repeat(1000)}"}` });
        assert.equal(ok.status, 201, ok.text);
      }
      assert.deepEqual(held.map((c) => c.text()), Array(8).fill(''), 'a large body was answered before it arrived');
      // Once they are gone, what they held is given back.
      for (const c of held) c.socket.destroy();
      let status;
      for (let i = 0; i < 50 && status !== 204; i++) {
        const c = rawConnection(gw.port, head('PATCH', big.length), big);
        status = Number(/^HTTP\/1.1 (\d+)/.exec(await within(c.answered, 5000, 'large body after'))?.[1]);
        c.socket.destroy();
        if (status !== 204) await sleep(50);
      }
      assert.equal(status, 204);
    } finally {
      for (const c of held) c.socket.destroy();
      q('DELETE FROM things WHERE id >= 700 AND id < 720');
    }
  });

  test('chunked bodies are charged what they send', async () => {
    // Forty small chunked bodies under way at once: each holds its few bytes, not the limit.
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const head = `POST /things HTTP/1.1\r\n${host}Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n`;
    const conns = Array.from({ length: 40 }, (_, i) => rawConnection(gw.port, head, '1\r\n{\r\n'));
    await Promise.all(conns.map((c) => new Promise((r) => c.socket.once('connect', r))));
    await sleep(300);
    try {
      conns.forEach((c, i) => {
        const rest = `"id":${800 + i}}`;
        c.socket.write(`${rest.length.toString(16)}\r\n${rest}\r\n0\r\n\r\n`);
      });
      const answers = await Promise.all(conns.map((c) => within(c.answered, 5000, 'chunked body')));
      assert.deepEqual(answers.map((t) => t.slice(0, 12)), Array(40).fill('HTTP/1.1 201'));
      assert.equal(q('SELECT count(*) FROM things WHERE id >= 800 AND id < 840'), '40');
    } finally {
      for (const c of conns) c.socket.destroy();
      q('DELETE FROM things WHERE id >= 800 AND id < 840');
    }
  });

  test('a transfer coding other than chunked is refused', async () => {
    const host = `Host: 127.0.0.1:${gw.port}\r\n`;
    const body = '{"id":900}';
    for (const coding of ['xchunked', 'gzip, chunked', 'chunked, gzip', 'identity']) {
      const c = rawConnection(gw.port, `POST /things HTTP/1.1\r\n${host}Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nTransfer-Encoding: ${coding}\r\nContent-Length: ${body.length}\r\n\r\n`, body);
      const t = await within(c.answered, 3000, coding);
      c.socket.destroy();
      assert.match(t, /^HTTP\/1.1 400 /, `${coding}: ${t}`);
    }
    assert.equal(q('SELECT count(*) FROM things WHERE id = 900'), '0');
  });
});

describe('origins', () => {
  test('only the application reads answers; its development server only when named', async () => {
    const grants = async (origin, base) => {
      const r = await call('/things?limit=1', { base, headers: { Origin: origin } });
      const allowed = r.headers.get('access-control-allow-origin');
      assert.ok(allowed === null || allowed === origin, origin);
      assert.equal(r.headers.get('access-control-allow-credentials'), allowed ? 'true' : null, origin);
      return allowed !== null;
    };
    assert.ok(await grants('app://localhost'));
    // Any local program may serve a page on the development server's port.
    for (const origin of ['null', 'http://evil.example', 'app://localhost.evil', 'http://127.0.0.1:3000', 'http://localhost:3000', 'http://127.0.0.1:3001', 'LIRN://LOCALHOST']) {
      const read = await call('/job?select=id', { auth: false, headers: { Origin: origin } });
      assert.equal(read.headers.get('access-control-allow-origin'), null, origin);
      assert.equal(read.headers.get('access-control-allow-credentials'), null, origin);
      const pre = await fetch(`${gw.url}/job`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'accept-profile' },
      });
      assert.equal(pre.headers.get('access-control-allow-origin'), null, origin);
      assert.equal(pre.headers.get('access-control-allow-headers'), null, origin);
    }
    // Development mode names the server's origin, as the application then does.
    const dev = await h.startGateway(h.gatewayEnv(cluster.info, 'gwfix', { PGRST_SERVER_CORS_ALLOWED_ORIGINS: 'app://localhost,http://127.0.0.1:3000' }));
    try {
      assert.ok(await grants('app://localhost', dev.url));
      assert.ok(await grants('http://127.0.0.1:3000', dev.url));
      assert.ok(!(await grants('http://localhost:3000', dev.url)));
    } finally {
      await dev.stop();
    }
  });
});

describe('schema cache', () => {
  test('a flood of misses reads the catalogue a few times a second, and a new table still shows', async () => {
    const loads = () => gw.log.filter((l) => l.includes('Schema cache loaded')).length;
    const before = loads();
    const started = Date.now();
    let n = 0;
    while (Date.now() - started < 1500) {
      const wave = await Promise.all(Array.from({ length: 50 }, () => call(`/nosuch_${n++}`, { auth: false })));
      assert.ok(wave.every((r) => r.status === 404 && r.json.code === 'PGRST205'));
    }
    const seconds = (Date.now() - started) / 1000;
    // Up to four reads a second from misses, and the one that follows the last of them.
    for (let i = 0; i < 20 && loads() === before; i++) await sleep(50);
    const reads = loads() - before;
    assert.ok(reads >= 1 && reads <= Math.ceil(seconds * 4) + 2, `${reads} reads for ${n} misses in ${seconds} s`);

    q('CREATE TABLE public.arrived (id int); GRANT SELECT ON public.arrived TO appuser');
    const created = Date.now();
    let r;
    const flood = Promise.all(Array.from({ length: 20 }, (_, i) => call(`/gone_${i}`, { auth: false })));
    do {
      r = await call('/arrived');
      if (r.status !== 200) await sleep(20);
    } while (r.status !== 200 && Date.now() - created < 1000);
    await flood;
    assert.equal(r.status, 200, `the new table was not seen within a second: ${r.text}`);
  });

  test('a miss whose table a notice brings while it waits for a connection leaves later misses their reads', async () => {
    const loads = () => gw.log.filter((l) => l.includes('Schema cache loaded')).length;
    const poll = async (what, ok, ms) => {
      const until = Date.now() + ms;
      while (!(await ok())) {
        if (Date.now() > until) throw new Error(`${what}: not within ${ms} ms`);
        await sleep(20);
      }
    };
    // Every pooled connection waits on a lock, so the miss below waits for one.
    const locker = h.sqlSession(cluster.info, 'gwfix');
    let blocked = [];
    try {
      locker.send('BEGIN; LOCK TABLE things IN ACCESS EXCLUSIVE MODE;');
      await poll('the lock', () => q(`SELECT count(*) FROM pg_locks WHERE relation = 'things'::regclass AND granted`) === '1', 5000);
      blocked = Array.from({ length: 10 }, () => call('/things?select=id'));
      await poll('every pooled connection waiting', () => q(`SELECT count(*) FROM pg_stat_activity
        WHERE application_name = 'lirn-gateway' AND wait_event_type = 'Lock'`) === '10', 5000);
      q('CREATE TABLE public.while_waiting (id int); GRANT SELECT ON public.while_waiting TO appuser');
      await sleep(300); // past the gap between misses' reads, so this miss reads the catalogue itself
      const before = loads();
      const waiting = call('/while_waiting');
      await sleep(200);
      q(`NOTIFY pgrst, 'reload schema'`);
      await poll('the notice\'s read', () => loads() > before, 5000);
      await locker.end();
      assert.deepEqual((await Promise.all(blocked)).map((r) => r.status), Array(10).fill(200));
      assert.equal((await waiting).status, 200);
    } finally {
      await locker.end();
      await Promise.all(blocked);
    }
    q('CREATE TABLE public.after_waiting (id int); GRANT SELECT ON public.after_waiting TO appuser');
    let r;
    const created = Date.now();
    do {
      r = await call('/after_waiting');
      if (r.status !== 200) await sleep(50);
    } while (r.status !== 200 && Date.now() - created < 3000);
    assert.equal(r.status, 200, `a table created later was not seen: ${r.text}`);
  });
});

describe('connections', () => {
  test('out of descriptors it neither spins nor stays stuck', async () => {
    const small = await h.startGateway(h.gatewayEnv(cluster.info, 'gwfix'), { prefix: ['prlimit', '--nofile=24:24', '--'] });
    try {
      const cpu = () => {
        const f = readFileSync(`/proc/${small.child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
        return (Number(f[11]) + Number(f[12])) / 100; // utime + stime, in seconds at 100 Hz
      };
      const idle = [];
      for (let i = 0; i < 100; i++) {
        const s = net.connect(small.port, '127.0.0.1');
        s.on('error', () => {});
        idle.push(s);
      }
      await sleep(2000); // the idle ones make room for those behind them, a few at a time
      const t0 = cpu();
      await sleep(1000);
      const spent = cpu() - t0;
      assert.ok(spent < 0.1, `the gateway used ${spent} s of CPU in 1 s with its descriptors exhausted`);
      // A new request gets through: idle connections make room for it.
      const r = await within(call('/things?select=id&limit=1', { base: small.url }), 5000, 'request while exhausted');
      assert.equal(r.status, 200, r.text);
      for (const s of idle) s.destroy();
      await sleep(100);
      // One at a time: this few descriptors leave room for few database connections.
      for (let i = 0; i < 5; i++) {
        const again = await call('/things?select=id&limit=1', { base: small.url });
        assert.equal(again.status, 200, again.text);
      }
    } finally {
      await small.stop();
    }
  });
});

describe('numbers', () => {
  test('offsets and ranges that do not fit are refused', async () => {
    const max = '9223372036854775807';
    const cases = [
      [`/things?offset=${max}`, { Range: 'items=1-' }, 416, 'PGRST103'],
      ['/things', { Range: 'items=99999999999999999999-' }, 416, 'PGRST103'],
      ['/things', { Range: `items=0-99999999999999999999` }, 416, 'PGRST103'],
      ['/things?offset=99999999999999999999', {}, 400, 'PGRST100'],
      ['/things?limit=99999999999999999999', {}, 400, 'PGRST100'],
    ];
    for (const [path, headers, status, code] of cases) {
      const r = await call(path, { headers });
      assert.equal(r.status, status, `${path} ${JSON.stringify(headers)}: ${r.text}`);
      assert.equal(r.json.code, code);
    }
    const far = await call(`/things?offset=${max}`);
    assert.equal(far.status, 200);
    assert.deepEqual(far.json, []);
    assert.equal(far.headers.get('content-range'), '*/*');
    const wide = await call(`/things?order=id&limit=${max}`, { headers: { Range: `items=1-${max}` } });
    assert.equal(wide.status, 200, wide.text);
    assert.deepEqual(wide.json.map((x) => x.id), [2, 3, 4, 5, 6]);
    assert.equal(wide.headers.get('content-range'), '1-5/*');
  });

});
