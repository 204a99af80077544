// Drives the plugin screens' benchmark page in WebKit (MiniBrowser under Xvfb) against the
// real gateway and PostgreSQL 17, and prints the figures. See tools/bench-plugins-ui.sh.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as h from '../../../tests/gateway/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../..');
const browser = process.env.LIRN_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser';
const PLUGINS = 100;
const RUNS = 50000;

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

/// Opens the page and resolves with the JSON it posts back (bounded by `ms`).
async function measure(url, ms = 300000) {
  let done;
  const answer = new Promise((resolve) => (done = resolve));
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end();
      done(JSON.parse(body));
    });
  });
  const port = await listen(server);
  const full = `${url}&report=${encodeURIComponent(`http://127.0.0.1:${port}/`)}`;
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', browser, '--geometry=1000x700', full], {
    env: { ...process.env, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: 'ignore',
    detached: true,
  });
  const timer = new Promise((_, reject) => setTimeout(() => reject(new Error(`no figures from ${url} in ${ms} ms`)), ms).unref());
  try {
    return await Promise.race([answer, timer]);
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
    server.close();
  }
}

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'lirn-plugins-bench-'));
const cluster = await h.startCluster();
let gw;
let vite;
try {
  const q = (text) => h.sql(cluster.info, 'lirn', text);
  q(`INSERT INTO plugins (name, created_at, meta)
     SELECT 'Plugin ' || i, now() - i * interval '1 minute',
            jsonb_build_object('lirn', jsonb_build_object('name', 'Plugin ' || i, 'type', 'ingest',
              'store', jsonb_build_object('icon', 'lucide:Bookmark', 'bg', '#1d4ed8', 'tagline', 't')))
     FROM generate_series(1, ${PLUGINS}) i`);
  q(`INSERT INTO runs (id, plugin_id, state, process_id, started_at, updated_at, meta)
     SELECT gen_random_uuid(), p.id, (ARRAY['failed','processed','running','cancelled','completed'])[1 + i % 5],
            CASE WHEN i % 5 = 2 THEN 100000 + i END,
            now(), now() - i * interval '1 second', jsonb_build_object('status', 'fetched ' || i || ' pages')
     FROM generate_series(1, ${RUNS}) i
     JOIN (SELECT id, row_number() OVER () - 1 AS n FROM plugins) p ON p.n = i % ${PLUGINS}`);
  const probe = http.createServer();
  const vitePort = await listen(probe);
  await new Promise((r) => probe.close(r));
  // The gateway answers cross-origin reads only for the origins it is told of.
  gw = await h.startGateway(
    { ...h.gatewayEnv(cluster.info, 'lirn'), PGRST_SERVER_CORS_ALLOWED_ORIGINS: `http://127.0.0.1:${vitePort}` },
    { keepLog: false },
  );
  const token = h.sign({ role: 'appuser' });
  // The page is measured as the application ships its front end: a production build.
  const viteArgs = ['--config', path.join(here, 'vite.config.ts'), '--configLoader', 'runner', '--outDir', out];
  const built = spawnSync(path.join(ui, 'node_modules/.bin/vite'), ['build', ...viteArgs, '--logLevel', 'warn'], { cwd: ui, stdio: 'inherit', timeout: 300000 });
  if (built.status !== 0) throw new Error('the benchmark page did not build');
  vite = spawn(path.join(ui, 'node_modules/.bin/vite'), ['preview', ...viteArgs, '--port', String(vitePort)], {
    cwd: ui,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const base = `http://127.0.0.1:${vitePort}/`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(base)).ok) break;
    } catch { /* not yet */ }
    if (i > 300) throw new Error('the preview server did not start');
    await new Promise((r) => setTimeout(r, 100));
  }

  const tab = await measure(`${base}?mode=tab&plugins=${PLUGINS}&token=${token}&gateway=${encodeURIComponent(gw.url)}`);
  console.log(JSON.stringify({ bench: 'plugins tab, 100 plugins, 50000 runs', limit_ratio: 1.3, ...tab }));
  const log = await measure(`${base}?mode=log`);
  console.log(JSON.stringify({ bench: 'log dialog, 5 MB, colour every 20 lines', limit_ratio: 2, ...log }));
} finally {
  vite?.kill('SIGTERM');
  await gw?.stop();
  await cluster.stop();
  fs.rmSync(out, { recursive: true, force: true });
}
