// Starts what the conformance suite drives: a PostgreSQL 17 cluster holding the app's schema
// (plus a small fixture database) and the gateway executable, all on 127.0.0.1.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '../..');

export const gatewayBin = process.env.LIRN_GATEWAY_BIN;
const clusterBin = process.env.LIRN_TEST_CLUSTER;
const postgresBin = process.env.LIRN_POSTGRES_BIN; // <build>/services/postgres-17/17/bin

if (!gatewayBin || !existsSync(gatewayBin)) {
  throw new Error(`LIRN_GATEWAY_BIN must name the built gateway (got ${gatewayBin})`);
}

export const SECRET = 'conformance-secret-0123456789abcdef0123';

function b64url(s) {
  return Buffer.from(s).toString('base64url');
}

/// An HS256 token over exactly `payload`, as the app signs its window token.
export function sign(payload, secret = SECRET, header = { alg: 'HS256' }) {
  const input = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(payload))}`;
  const sig = createHmac('sha256', secret).update(input).digest('base64url');
  return `${input}.${sig}`;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

function psqlArgs(info, db) {
  return ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-At', '-h', info.host, '-p', String(info.port),
    '-U', info.superuser, '-d', db];
}

/// Runs SQL as the superuser and returns psql's unaligned output.
export function sql(info, db, text) {
  return execFileSync('psql', [...psqlArgs(info, db), '-c', text], {
    env: { ...process.env, PGPASSWORD: info.password, PGOPTIONS: '-c client_min_messages=warning' },
    encoding: 'utf8',
  }).trim();
}

/// A psql session as the superuser that stays open, for a transaction held across requests:
/// `send` writes SQL to it; `end` closes it and resolves once psql has exited.
export function sqlSession(info, db) {
  const child = spawn('psql', psqlArgs(info, db), {
    env: { ...process.env, PGPASSWORD: info.password, PGOPTIONS: '-c client_min_messages=warning' },
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    send: (text) => child.stdin.write(text + '\n'),
    end: () => { child.stdin.end(); return exited; },
  };
}

export function sqlFile(info, db, file) {
  execFileSync('psql', [...psqlArgs(info, db), '-f', file], {
    env: { ...process.env, PGPASSWORD: info.password, PGOPTIONS: '-c client_min_messages=warning' },
    encoding: 'utf8',
  });
}

// The shared cluster tool when it is built; otherwise the same steps done here with the
// PostgreSQL 17 bundle, so the suite needs nothing else.
async function startOwnCluster() {
  if (!postgresBin || !existsSync(path.join(postgresBin, 'initdb'))) {
    throw new Error('neither LIRN_TEST_CLUSTER nor LIRN_POSTGRES_BIN names a usable PostgreSQL 17');
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lirn-gw-pg-'));
  const password = 'pw' + Math.random().toString(36).slice(2, 10);
  const authPassword = 'ap' + Math.random().toString(36).slice(2, 10);
  const port = await freePort();
  const pwfile = path.join(dir, 'pw');
  execFileSync('sh', ['-c', `umask 077; printf %s "$PW" > "$F"`], { env: { ...process.env, PW: password, F: pwfile } });
  execFileSync(path.join(postgresBin, 'initdb'), ['-D', path.join(dir, 'data'), '-U', 'postgres',
    '--pwfile', pwfile, '-A', 'scram-sha-256', '-E', 'UTF8', '--locale=C'], { stdio: 'ignore' });
  rmSync(pwfile);
  execFileSync(path.join(postgresBin, 'pg_ctl'), ['start', '-w', '-D', path.join(dir, 'data'),
    '-l', path.join(dir, 'log'), '-o', `-p ${port} -c listen_addresses=127.0.0.1 -k ${dir}`], { stdio: 'ignore' });
  const info = { port, host: '127.0.0.1', database: 'lirn', superuser: 'postgres', password,
    authenticator_password: authPassword };
  sql(info, 'postgres', 'CREATE DATABASE lirn');
  const migrations = readdirSync(path.join(sourceDir, 'migrations')).filter((f) => /^\d\d_.*\.sql$/.test(f)).sort();
  for (const f of migrations) sqlFile(info, 'lirn', path.join(sourceDir, 'migrations', f));
  sql(info, 'lirn', `ALTER ROLE authenticator PASSWORD '${authPassword}'`);
  const stop = () => {
    spawnSync(path.join(postgresBin, 'pg_ctl'), ['stop', '-m', 'immediate', '-D', path.join(dir, 'data')], { stdio: 'ignore' });
    rmSync(dir, { recursive: true, force: true });
  };
  return { info, stop };
}

async function startSharedCluster() {
  const child = spawn(clusterBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const rl = readline.createInterface({ input: child.stdout });
  // Log lines may come first; the connection details are the one JSON line.
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test cluster printed no connection line in 120 s')), 120000);
    rl.on('line', (l) => {
      if (!l.startsWith('{')) return;
      try {
        const parsed = JSON.parse(l);
        clearTimeout(timer);
        resolve(parsed);
      } catch { /* not the line we wait for */ }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`the test cluster exited with ${code}`)); });
  });
  rl.on('line', () => {}); // keep draining its output
  const stop = () => new Promise((resolve) => {
    child.once('exit', resolve);
    child.stdin.end();
    setTimeout(() => { child.kill('SIGTERM'); }, 20000).unref();
  });
  return { info, stop };
}

/// A cluster with the app's schema in `lirn` (plus pgboss.job) and the fixture in `gwfix`.
export async function startCluster() {
  const cluster = clusterBin && existsSync(clusterBin) ? await startSharedCluster() : await startOwnCluster();
  sqlFile(cluster.info, 'lirn', path.join(here, 'sql', 'pgboss_job.sql'));
  sql(cluster.info, 'postgres', 'CREATE DATABASE gwfix');
  sqlFile(cluster.info, 'gwfix', path.join(here, 'sql', 'fixture.sql'));
  return cluster;
}

export function dbUri(info, db) {
  return `postgresql://authenticator:${encodeURIComponent(info.authenticator_password)}@${info.host}:${info.port}/${db}`;
}

/// The six variables the app sets, and nothing else.
export function gatewayEnv(info, db, overrides = {}) {
  return {
    PGRST_DB_URI: dbUri(info, db),
    PGRST_DB_ANON_ROLE: 'anon',
    PGRST_DB_SCHEMAS: 'public,pgboss',
    PGRST_JWT_SECRET: SECRET,
    PGRST_LOG_LEVEL: 'info',
    PGRST_SERVER_PORT: '0',
    ...overrides,
  };
}

/// Starts the gateway and waits until it answers with its schema cache loaded.
/// `prefix` runs it under another command (e.g. prlimit).
export async function startGateway(env, { keepLog = true, prefix = [] } = {}) {
  const [program, ...args] = [...prefix, gatewayBin];
  const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const log = [];
  const rl = readline.createInterface({ input: child.stderr });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`gateway did not listen:\n${log.join('\n')}`)), 15000);
    rl.on('line', (l) => {
      if (keepLog || log.length < 100) log.push(l);
      const m = /Listening on port (\d+)/.exec(l);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`gateway exited with ${code}:\n${log.join('\n')}`)); });
  });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    const res = await fetch(`${url}/lirn_ready_probe`);
    if (res.status !== 503) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  // A gateway told to stop ends cleanly: a crash on the way out (a session torn down after
  // what it uses) fails the suite rather than passing unseen.
  const stop = () => new Promise((resolve, reject) => {
    const judge = (code, signal) => {
      if (code === 0 || signal === 'SIGTERM') resolve();
      else reject(new Error(`gateway ended with ${signal ?? `exit code ${code}`} when stopped:\n${log.slice(-20).join('\n')}`));
    };
    if (child.exitCode !== null || child.signalCode !== null) return judge(child.exitCode, child.signalCode);
    child.once('exit', judge);
    child.kill('SIGTERM');
  });
  return { url, port, log, child, stop };
}

/// Runs the gateway expecting it to refuse to start; resolves with its exit code and stderr.
export function runGatewayToExit(env, timeoutMs = 10000) {
  const r = spawnSync(gatewayBin, [], { env, encoding: 'utf8', timeout: timeoutMs });
  return { status: r.status, stderr: r.stderr, signal: r.signal };
}

/// One request to the gateway at `base`: `token` (if any) as the bearer; a body that is not a
/// string goes as JSON, and any body is labelled JSON unless `headers` say otherwise. Answers
/// the status, the headers, the text and its JSON (null for none, undefined for text that is
/// not JSON).
export async function call(base, path, { method = 'GET', token, headers = {}, body } = {}) {
  const sent = { ...headers };
  if (token !== undefined) sent.Authorization = `Bearer ${token}`;
  if (body !== undefined && !Object.keys(sent).some((k) => k.toLowerCase() === 'content-type')) {
    sent['Content-Type'] = 'application/json';
  }
  const payload = body === undefined || typeof body === 'string' ? body : JSON.stringify(body);
  const res = await fetch(base + path, { method, headers: sent, body: payload });
  const text = await res.text();
  let json = null;
  try { json = text ? JSON.parse(text) : null; } catch { json = undefined; }
  return { status: res.status, headers: res.headers, text, json };
}

/// A cluster and the gateway serving its database `db`, for a suite's `before`.
export async function startServing(db) {
  const cluster = await startCluster();
  try {
    return { cluster, gw: await startGateway(gatewayEnv(cluster.info, db)) };
  } catch (e) {
    await cluster.stop();
    throw e;
  }
}

/// Stops what startServing started; either may be missing when the start failed.
export async function stopServing({ cluster, gw }) {
  try {
    await gw?.stop();
  } finally {
    await cluster?.stop();
  }
}
