// What hostile traffic costs the gateway, each figure beside its baseline in the same run:
//  - memory: idle RSS, then peak and settled RSS while 8 clients post 8 MiB bodies for
//    BENCH_SECONDS (10 by default): many small rows without a token; `[{},…]` without a token
//    to missing tables; `[{},…]` with a token to a real table; `[{"nosuch":1},{},…]` with a
//    token, then the same with `Prefer: missing=default` (which counts the rows per key);
//  - slow bodies: one client's small writes alone, then beside 8 connections that announce
//    8 MiB bodies and send them slowly for SLOW_SECONDS (30 by default), without a token to
//    missing tables and with a token to a real one;
//  - chunked bodies: 40 clients posting small chunked bodies, 10 each;
//  - throughput: 10 clients on GET /collections alone, then beside 50 clients asking for
//    missing tables. Driven by tools/bench-gateway-hostile.sh; bounded in time and clients.
import { execFile } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import * as h from './harness.mjs';

const run = async (cmd, args) => (await promisify(execFile)(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 24 })).stdout;
const seconds = Number(process.env.BENCH_SECONDS || 10);
const bound = 64; // MiB of bodies in flight (kBodiesInFlight)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tmp = mkdtempSync(path.join(os.tmpdir(), 'lirn-gw-hostile-'));
const cluster = await h.startCluster();
const gw = await h.startGateway(h.gatewayEnv(cluster.info, 'lirn'), { keepLog: false });
const token = h.sign({ role: 'appuser' });
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${gw.child.pid}/status`, 'utf8'))[1]) / 1024;
const mib = (x) => `${x.toFixed(1)} MiB`;

// One POST of `body`; resolves with the status, or 0 when the connection broke.
function post(body, { path: target = '/items', auth = false, chunked = false, agent, prefer } = {}) {
  return new Promise((resolve) => {
    const headers = { 'Content-Type': 'application/json' };
    if (!chunked) headers['Content-Length'] = body.length;
    if (auth) headers.Authorization = `Bearer ${token}`;
    if (prefer) headers.Prefer = prefer;
    const req = http.request({ host: '127.0.0.1', port: gw.port, method: 'POST', path: target, headers, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    if (chunked) { req.write(body.subarray(0, 1)); req.end(body.subarray(1)); } else req.end(body);
  });
}
const count = (statuses, s) => { statuses[s] = (statuses[s] ?? 0) + 1; };

// Peak and settled RSS beside `idle` while 8 clients post `body` (to `target(n)`) for `seconds`.
async function memory(what, body, target, auth, idle, prefer) {
  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, rss()); }, 20);
  const statuses = {};
  const end = Date.now() + seconds * 1000;
  let n = 0;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (Date.now() < end) count(statuses, await post(body, { path: target(n++), auth, prefer }));
  }));
  clearInterval(sampler);
  let settled = rss();
  for (let i = 0; i < 50 && settled > idle * 1.1; i++) { await sleep(100); settled = rss(); }
  console.log(`memory: 8 clients posting 8 MiB bodies, ${what}, for ${seconds} s`);
  console.log(`  idle ${mib(idle)}  peak ${mib(peak)}  settled ${mib(settled)}  (bound on bodies in flight: ${bound} MiB)`);
  console.log(`  answers: ${JSON.stringify(statuses)}`);
  console.log(`  peak <= 3 x idle + bound: ${peak <= 3 * idle + bound}; settled within 10 % of idle: ${settled <= idle * 1.1}`);
}

// A connection that announces an 8 MiB body and sends 1 KiB of it every 100 ms, opened again
// 100 ms after the gateway ends it, until `end`.
async function slowBody(end, auth, tally) {
  while (Date.now() < end) {
    await new Promise((resolve) => {
      const s = net.connect(gw.port, '127.0.0.1');
      let timer;
      const done = () => { clearInterval(timer); s.destroy(); resolve(); };
      s.on('connect', () => {
        // Without a token to a missing table (a table anon may not write is refused on its head).
        const target = auth ? '/items' : `/nosuch_slow_${tally.opened ?? 0}`;
        s.write(`POST ${target} HTTP/1.1\r\nHost: 127.0.0.1:${gw.port}\r\n${auth ? `Authorization: Bearer ${token}\r\n` : ''}` +
          `Content-Type: application/json\r\nContent-Length: ${8 * 1024 * 1024}\r\n\r\n[`);
        timer = setInterval(() => {
          if (Date.now() >= end) done();
          else s.write(' '.repeat(1024));
        }, 100);
      });
      s.on('data', (d) => { const m = /^HTTP\/1.1 (\d+)/.exec(String(d)); if (m) count(tally, m[1]); });
      s.on('close', done);
      s.on('error', done);
    });
    tally.opened = (tally.opened ?? 0) + 1;
    await sleep(100); // a slow sender, not a flood of connections
  }
}

// One client's small writes, one after another, for `ms`: writes made (201) a second, and the answers.
async function appWrites(ms, tag) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const statuses = {};
  const started = Date.now();
  let n = 0;
  while (Date.now() - started < ms) count(statuses, await post(Buffer.from(`{"name":"bench-${tag}-${n++}"}`), { path: '/collections', auth: true, agent }));
  agent.destroy();
  return { rate: (statuses[201] ?? 0) / ((Date.now() - started) / 1000), statuses };
}

try {
  q(`INSERT INTO collections (name) SELECT 'c' || i FROM generate_series(1, 8) i`);
  for (let i = 0; i < 50; i++) await fetch(`${gw.url}/collections`, { headers: { Authorization: `Bearer ${token}` } });
  await sleep(500);

  // ---- memory --------------------------------------------------------------------------
  // Valid JSON of many small rows, the shape that costs a parser the most.
  const row = '{"content":"x","n":1},';
  const body = Buffer.from('[' + row.repeat(Math.floor((8 * 1024 * 1024 - 4) / row.length)) + '{}]');
  const empties = Buffer.from('[' + '{},'.repeat(Math.floor((8 * 1024 * 1024 - 4) / 3)) + '{}]');
  const idle = rss();
  await memory('many small rows without a token', body, () => '/items', false, idle);
  await memory('[{},…] without a token to missing tables', empties, (n) => `/nosuch_${n}`, false, idle);
  await memory('[{},…] with a token to a real table', empties, () => '/collections', true, idle);
  // One element carries a key (not a column, so the statement is refused once the body is read).
  const uneven = Buffer.from('[{"nosuch":1}' + ',{}'.repeat(Math.floor((8 * 1024 * 1024 - 16) / 3)) + ']');
  await memory('[{"nosuch":1},{},…] with a token', uneven, () => '/collections', true, idle);
  await memory('[{"nosuch":1},{},…] with a token and missing=default', uneven, () => '/collections', true, idle, 'missing=default');

  // ---- slow bodies -----------------------------------------------------------------------
  const slowSeconds = Number(process.env.SLOW_SECONDS || 30);
  const alone = await appWrites(slowSeconds * 1000, 'alone');
  console.log(`slow bodies: one client's small writes for ${slowSeconds} s`);
  console.log(`  alone ${alone.rate.toFixed(0)} writes/s ${JSON.stringify(alone.statuses)}`);
  for (const auth of [false, true]) {
    const tally = {};
    const end = Date.now() + slowSeconds * 1000;
    const [beside] = await Promise.all([appWrites(slowSeconds * 1000, `slow${auth}`),
      ...Array.from({ length: 8 }, () => slowBody(end, auth, tally))]);
    console.log(`  beside 8 slow 8 MiB bodies ${auth ? 'with' : 'without'} a token: ${beside.rate.toFixed(0)} writes/s ` +
      `${JSON.stringify(beside.statuses)}; ratio ${(beside.rate / alone.rate).toFixed(2)} (slow connections: ${JSON.stringify(tally)})`);
  }
  q(`DELETE FROM collections WHERE name LIKE 'bench-%'`);

  // ---- chunked bodies --------------------------------------------------------------------
  const chunked = {};
  await Promise.all(Array.from({ length: 40 }, async (_, c) => {
    for (let i = 0; i < 10; i++) count(chunked, await post(Buffer.from(`{"name":"chunked-${c}-${i}"}`), { path: '/collections', auth: true, chunked: true }));
  }));
  q(`DELETE FROM collections WHERE name LIKE 'chunked-%'`);
  console.log(`chunked bodies: 40 clients posting 10 small chunked bodies each: ${JSON.stringify(chunked)}`);

  // ---- throughput ------------------------------------------------------------------------
  const tput = Math.max(3, Math.round(seconds / 2));
  const misses = path.join(tmp, 'misses.lua');
  writeFileSync(misses, 'local n = 0\nrequest = function()\n  n = n + 1\n  return wrk.format("GET", "/nosuch_" .. n)\nend\n');
  const normal = () => run('wrk', ['-t2', '-c10', `-d${tput}s`, '-H', `Authorization: Bearer ${token}`, `${gw.url}/collections?select=*`]);
  const rate = (out) => Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const aloneRate = rate(await normal());
  const [beside, missOut] = await Promise.all([normal(), run('wrk', ['-t2', '-c50', `-d${tput}s`, '-s', misses, gw.url])]);
  const withMisses = rate(beside);
  console.log(`throughput: 10 clients on GET /collections for ${tput} s`);
  console.log(`  alone ${aloneRate.toFixed(0)} req/s; beside 50 clients asking for missing tables ${withMisses.toFixed(0)} req/s` +
    ` (misses answered: ${rate(missOut).toFixed(0)} req/s); ratio ${(withMisses / aloneRate).toFixed(2)}`);
} finally {
  await gw.stop();
  await cluster.stop();
  rmSync(tmp, { recursive: true, force: true });
}

function q(text) { return h.sql(cluster.info, 'lirn', text); }
