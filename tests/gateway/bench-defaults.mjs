// What an insert whose rows leave keys to their defaults (Prefer: missing=default) costs the
// PostgreSQL backend that runs it, beside a plain insert of the same body in the same run: the
// peak growth of the backend's private memory (RssAnon, sampled every 5 ms) over its size
// before the request. Each insert runs on a freshly started gateway, so on a fresh backend.
// Driven by tools/bench-gateway-defaults.sh; BENCH_BODY_MIB (2) sizes the body, BENCH_RUNS (3)
// repeats each mode.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import * as h from './harness.mjs';

const bodyMib = Number(process.env.BENCH_BODY_MIB || 2);
const runs = Number(process.env.BENCH_RUNS || 3);
const limit = 10; // the backend's peak growth, in bodies
const token = h.sign({ role: 'appuser' });
const mib = (x) => `${x.toFixed(1)} MiB`;

const cluster = await h.startCluster();
const q = (text) => h.sql(cluster.info, 'gwfix', text);

// Rows that alternate between carrying a key and leaving it out, so that missing=default takes
// the default of some cells of that column and keeps the value of the others.
function body() {
  const pad = 'x'.repeat(24);
  const rows = [`{"label":"${pad}","note":"n"}`, `{"label":"${pad}"}`];
  const parts = [];
  let size = 2;
  for (let i = 0; size < bodyMib * 1024 * 1024 - 64; i++) {
    const row = rows[i % 2];
    parts.push(row);
    size += row.length + 1;
  }
  return Buffer.from(`[${parts.join(',')}]`);
}

function post(port, path, prefer, data) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path,
      headers: { 'Content-Type': 'application/json', 'Content-Length': data.length, Authorization: `Bearer ${token}`,
        ...(prefer ? { Prefer: prefer } : {}) } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

const anon = (pid) => {
  try {
    return Number(/RssAnon:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return 0; // the backend has ended
  }
};

// One insert of `data` on a fresh gateway: the peak growth of its backends' private memory.
async function measure(prefer, data) {
  q('TRUNCATE bench_defaults');
  const gw = await h.startGateway(h.gatewayEnv(cluster.info, 'gwfix'), { keepLog: false });
  try {
    // Open the pool's connection first, so that its start-up is not counted.
    const warm = await post(gw.port, '/bench_defaults', prefer, Buffer.from('[{"label":"w"},{"label":"w","note":"n"}]'));
    if (warm.status !== 201) throw new Error(`warm-up insert: ${warm.status} ${warm.text}`);
    const pids = q(`SELECT pid FROM pg_stat_activity WHERE application_name = 'lirn-gateway' AND backend_type = 'client backend'`)
      .split('\n').filter(Boolean).map(Number);
    const before = new Map(pids.map((p) => [p, anon(p)]));
    let peak = 0;
    const sample = () => { for (const p of pids) peak = Math.max(peak, anon(p) - before.get(p)); };
    const sampler = setInterval(sample, 5);
    const started = Date.now();
    const res = await post(gw.port, '/bench_defaults?columns=label,note', prefer, data);
    const ms = Date.now() - started;
    clearInterval(sampler);
    sample();
    if (res.status !== 201) throw new Error(`insert: ${res.status} ${res.text.slice(0, 300)}`);
    const rows = Number(q('SELECT count(*) FROM bench_defaults'));
    const defaults = Number(q(`SELECT count(*) FROM bench_defaults WHERE note = 'default'`));
    return { peak, ms, rows, defaults };
  } finally {
    await gw.stop();
  }
}

try {
  q(`CREATE TABLE bench_defaults (id bigserial PRIMARY KEY, u uuid NOT NULL DEFAULT gen_random_uuid(),
       label text, note text DEFAULT 'default', at timestamptz NOT NULL DEFAULT now());
     GRANT ALL ON bench_defaults TO appuser; GRANT USAGE ON SEQUENCE bench_defaults_id_seq TO appuser`);
  const data = body();
  const size = data.length / (1024 * 1024);
  const modes = [['plain insert (baseline)', ''], ['missing=default', 'missing=default']];
  const worst = {};
  console.log(`PostgreSQL backend memory for one insert of a ${mib(size)} body (${runs} runs each):`);
  for (const [name, prefer] of modes) {
    let peak = 0;
    let slowest = 0;
    let last;
    for (let i = 0; i < runs; i++) {
      last = await measure(prefer, data);
      peak = Math.max(peak, last.peak);
      slowest = Math.max(slowest, last.ms);
    }
    worst[name] = peak;
    console.log(`  ${name}: peak growth ${mib(peak)} (${(peak / size).toFixed(1)} x the body), ` +
      `slowest ${slowest} ms, ${last.rows} rows, ${last.defaults} took the default`);
  }
  const ratio = worst['missing=default'] / size;
  console.log(`  missing=default peak <= ${limit} x the body: ${ratio <= limit} (${ratio.toFixed(1)} x)`);
} finally {
  await cluster.stop();
}
