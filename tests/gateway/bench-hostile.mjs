// What hostile traffic costs the gateway, each figure beside its baseline in the same run:
//  - memory: idle RSS, then peak and settled RSS while 8 clients post 8 MiB bodies without a
//    token for BENCH_SECONDS (10 by default);
//  - throughput: 10 clients on GET /collections alone, then beside 50 clients asking for
//    missing tables. Driven by tools/bench-gateway-hostile.sh; bounded in time and clients.
import { execFile } from 'node:child_process';
import http from 'node:http';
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

// One POST of `body` without a token; resolves with the status, or 0 when the connection broke.
function post(body) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: gw.port, method: 'POST', path: '/items',
      headers: { 'Content-Type': 'application/json', 'Content-Length': body.length } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', () => resolve(0));
    req.end(body);
  });
}

try {
  q(`INSERT INTO collections (name) SELECT 'c' || i FROM generate_series(1, 8) i`);
  for (let i = 0; i < 50; i++) await fetch(`${gw.url}/collections`, { headers: { Authorization: `Bearer ${token}` } });
  await sleep(500);

  // ---- memory --------------------------------------------------------------------------
  const idle = rss();
  // Valid JSON of many small rows, the shape that costs a parser the most.
  const row = '{"content":"x","n":1},';
  const body = Buffer.from('[' + row.repeat(Math.floor((8 * 1024 * 1024 - 4) / row.length)) + '{}]');
  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, rss()); }, 20);
  const statuses = {};
  const end = Date.now() + seconds * 1000;
  await Promise.all(Array.from({ length: 8 }, async () => {
    while (Date.now() < end) {
      const s = await post(body);
      statuses[s] = (statuses[s] ?? 0) + 1;
    }
  }));
  clearInterval(sampler);
  let settled = rss();
  for (let i = 0; i < 50 && settled > idle * 1.1; i++) { await sleep(100); settled = rss(); }
  console.log('memory: 8 clients posting 8 MiB bodies without a token for', seconds, 's');
  console.log(`  idle ${mib(idle)}  peak ${mib(peak)}  settled ${mib(settled)}  (bound on bodies in flight: ${bound} MiB)`);
  console.log(`  answers: ${JSON.stringify(statuses)}`);
  console.log(`  peak <= 3 x idle + bound: ${peak <= 3 * idle + bound}; settled within 10 % of idle: ${settled <= idle * 1.1}`);

  // ---- throughput ------------------------------------------------------------------------
  const tput = Math.max(3, Math.round(seconds / 2));
  const misses = path.join(tmp, 'misses.lua');
  writeFileSync(misses, 'local n = 0\nrequest = function()\n  n = n + 1\n  return wrk.format("GET", "/nosuch_" .. n)\nend\n');
  const normal = () => run('wrk', ['-t2', '-c10', `-d${tput}s`, '-H', `Authorization: Bearer ${token}`, `${gw.url}/collections?select=*`]);
  const rate = (out) => Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const alone = rate(await normal());
  const [beside, missOut] = await Promise.all([normal(), run('wrk', ['-t2', '-c50', `-d${tput}s`, '-s', misses, gw.url])]);
  const withMisses = rate(beside);
  console.log(`throughput: 10 clients on GET /collections for ${tput} s`);
  console.log(`  alone ${alone.toFixed(0)} req/s; beside 50 clients asking for missing tables ${withMisses.toFixed(0)} req/s` +
    ` (misses answered: ${rate(missOut).toFixed(0)} req/s); ratio ${(withMisses / alone).toFixed(2)}`);
} finally {
  await gw.stop();
  await cluster.stop();
  rmSync(tmp, { recursive: true, force: true });
}

function q(text) { return h.sql(cluster.info, 'lirn', text); }
