// Gateway throughput and latency beside pgbench running the same transactions on the same
// server in the same run. Driven by tools/bench-gateway.sh; bounded in time (a few seconds per
// cell) and in concurrency.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

// Children run asynchronously so the gateway's log pipe keeps draining.
const run = async (cmd, args, opts = {}) => (await promisify(execFile)(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 24, ...opts })).stdout;
const seconds = Number(process.env.BENCH_SECONDS || 5);
const clients = [1, 8, 32];
const tmp = mkdtempSync(path.join(os.tmpdir(), 'lirn-gw-bench-'));
const cluster = await h.startCluster();
const gw = await h.startGateway(h.gatewayEnv(cluster.info, 'lirn'), { keepLog: false });
const token = h.sign({ role: 'appuser' });
const q = (text) => h.sql(cluster.info, 'lirn', text);

try {
  const cid = q(`INSERT INTO collections (name) VALUES ('Bench') RETURNING id`).split('\n')[0];
  q(`INSERT INTO collections (name) SELECT 'c' || i FROM generate_series(1, 8) i`);
  q(`INSERT INTO items (collection_id, content, created_at)
     SELECT '${cid}', 'item ' || i, now() - i * interval '1 minute' FROM generate_series(1, 500) i`);
  q(`INSERT INTO pgboss.job (name, data, state)
     SELECT 'lirn-jobs', jsonb_build_object('type', CASE WHEN i % 3 = 0 THEN 'other' ELSE 'scrape' END),
            (ARRAY['created','active','completed'])[1 + i % 3]::pgboss.job_state FROM generate_series(1, 2000) i`);
  q('ANALYZE');

  const claims = JSON.stringify({ role: 'appuser' });
  const headers = JSON.stringify({ authorization: `Bearer ${token}` }).replace(/'/g, "''");
  const setConfig = (schema, method, p) =>
    `SELECT set_config('search_path', '${schema}', true), set_config('role', 'appuser', true), ` +
    `set_config('request.jwt.claims', '${claims}', true), set_config('request.method', '${method}', true), ` +
    `set_config('request.path', '${p}', true), set_config('request.headers', '${headers}', true), ` +
    `set_config('request.cookies', '{}', true);`;
  // The statements the gateway sends for each request, as one pgbench transaction.
  const cases = [
    {
      name: 'GET /collections',
      url: '/collections?select=*',
      method: 'GET',
      extra: [],
      sql: [
        'BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY;',
        setConfig('"public"', 'GET', '/collections'),
        `SELECT NULL::bigint, count(*), coalesce(json_agg(_lirn_t), '[]')::text, NULL::text FROM (SELECT "public"."collections".* FROM "public"."collections") _lirn_t;`,
        'COMMIT;',
      ],
    },
    {
      name: 'GET /items page',
      url: `/items?select=*&collection_id=eq.${cid}&order=created_at.desc&offset=0&limit=20`,
      method: 'GET',
      extra: [],
      sql: [
        'BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY;',
        setConfig('"public"', 'GET', '/items'),
        `SELECT NULL::bigint, count(*), coalesce(json_agg(_lirn_t), '[]')::text, NULL::text FROM (SELECT "public"."items".* FROM "public"."items" WHERE "public"."items"."collection_id" = '${cid}' ORDER BY "public"."items"."created_at" DESC LIMIT 20) _lirn_t;`,
        'COMMIT;',
      ],
    },
    {
      name: 'HEAD pgboss.job count',
      url: '/job?select=*&name=eq.lirn-jobs&data=cs.%7B%22type%22%3A%22scrape%22%7D&state=in.%28created%2Cactive%29',
      method: 'HEAD',
      extra: ['-H', 'Accept-Profile: pgboss', '-H', 'Prefer: count=exact'],
      sql: [
        'BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY;',
        setConfig('"pgboss", "public"', 'HEAD', '/job'),
        `SELECT (SELECT count(*) FROM "pgboss"."job" WHERE "pgboss"."job"."name" = 'lirn-jobs' AND "pgboss"."job"."data" @> '{"type":"scrape"}' AND "pgboss"."job"."state" IN ('created','active')), count(*), NULL::text, NULL::text FROM (SELECT "pgboss"."job".* FROM "pgboss"."job" WHERE "pgboss"."job"."name" = 'lirn-jobs' AND "pgboss"."job"."data" @> '{"type":"scrape"}' AND "pgboss"."job"."state" IN ('created','active')) _lirn_t;`,
        'COMMIT;',
      ],
    },
  ];

  const toMs = (v, unit) => Number(v) * ({ us: 0.001, ms: 1, s: 1000 }[unit] ?? 1);
  const rows = [];
  for (const c of cases) {
    const lua = path.join(tmp, 'method.lua');
    writeFileSync(lua, `wrk.method = "${c.method}"\n`);
    const script = path.join(tmp, 'tx.sql');
    writeFileSync(script, c.sql.join('\n') + '\n');
    for (const n of clients) {
      const threads = String(Math.min(n, 4));
      // Warm both sides first: pooled connections, prepared statements, caches.
      await run('wrk', ['-t', threads, '-c', String(n), '-d', '1s', '-s', lua, '-H', `Authorization: Bearer ${token}`, ...c.extra, gw.url + c.url]);
      const out = await run('wrk', ['-t', threads, '-c', String(n), '-d', `${seconds}s`, '--latency', '-s', lua,
        '-H', `Authorization: Bearer ${token}`, ...c.extra, gw.url + c.url]);
      const rps = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
      const lat = (p) => { const m = new RegExp(`\\s${p}%\\s+([\\d.]+)(us|ms|s)`).exec(out); return toMs(m[1], m[2]); };
      const errors = /Non-2xx or 3xx responses: (\d+)/.exec(out);

      const logDir = mkdtempSync(path.join(tmp, 'pgb-'));
      const pgb = await run('pgbench', ['-n', '-M', 'prepared', '-c', String(n), '-j', threads, '-T', String(seconds),
        '-f', script, '-l', '--log-prefix', path.join(logDir, 'log'), '-h', cluster.info.host, '-p', String(cluster.info.port),
        '-U', 'authenticator', 'lirn'], { env: { ...process.env, PGPASSWORD: cluster.info.authenticator_password } });
      const tps = Number(/tps = ([\d.]+)/.exec(pgb)[1]);
      const lats = [];
      for (const f of readdirSync(logDir)) {
        for (const line of readFileSync(path.join(logDir, f), 'utf8').split('\n')) {
          const parts = line.split(' ');
          // pgbench logs 0 for some transactions of threads that start late; no real one takes 0 µs.
          if (parts.length > 2 && Number(parts[2]) > 0) lats.push(Number(parts[2]) / 1000);
        }
      }
      lats.sort((a, b) => a - b);
      const pct = (p) => lats[Math.min(lats.length - 1, Math.floor(lats.length * p))];
      rows.push({ case: c.name, clients: n, gateway_rps: Math.round(rps), gateway_p50_ms: lat(50), gateway_p99_ms: lat(99),
        pgbench_tps: Math.round(tps), pgbench_p50_ms: +pct(0.5).toFixed(3), pgbench_p99_ms: +pct(0.99).toFixed(3),
        ratio: +(rps / tps).toFixed(2), non_2xx: errors ? Number(errors[1]) : 0 });
    }
  }
  console.table(rows);
  console.log(JSON.stringify(rows));
} finally {
  await gw.stop();
  await cluster.stop();
  rmSync(tmp, { recursive: true, force: true });
}
