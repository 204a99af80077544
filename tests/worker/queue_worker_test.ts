// The queue worker as the application runs it: the built resource directory, Deno 2.3.5,
// the application's arguments and emptied environment, a throwaway PostgreSQL cluster with
// the application's schema, and pages served on 127.0.0.1.
//
// Environment: LIRN_DENO (the deno executable), LIRN_WORKER_SCRIPTS (the resource
// directory holding queue-worker.ts), LIRN_TEST_CLUSTER (the cluster program, which prints
// one JSON line and runs until its standard input closes).

import assert from "node:assert/strict";
import { createRequire } from "node:module";

const assertEquals = (actual: unknown, expected: unknown, message?: string) =>
  assert.deepStrictEqual(actual, expected, message);
const assertMatch = (actual: string, pattern: RegExp) => assert.match(actual, pattern);

const deno = requiredEnv("LIRN_DENO");
const scriptsDir = requiredEnv("LIRN_WORKER_SCRIPTS");
const clusterProgram = requiredEnv("LIRN_TEST_CLUSTER");
const scriptPath = `${scriptsDir}/queue-worker.ts`;

function requiredEnv(name: string): string {
  const value = Deno.env.get(name);
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

// The worker's own pg (a dependency of pg-boss) reaches the test database too.
const pg = createRequire(`${scriptsDir}/`)("pg");

// --- helpers ----------------------------------------------------------------------------------

async function waitFor<T>(
  what: string,
  probe: () => T | undefined | Promise<T | undefined>,
  ms = 20_000,
): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await probe();
    if (value !== undefined) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}`);
}

async function readLines(stream: ReadableStream<Uint8Array>, onLine: (line: string) => void) {
  let buffered = "";
  for await (const chunk of stream.pipeThrough(new TextDecoderStream())) {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      onLine(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
    }
  }
  if (buffered) onLine(buffered);
}

interface ClusterInfo {
  port: number;
  host: string;
  database: string;
  superuser: string;
  password: string;
}

async function startCluster(): Promise<{ info: ClusterInfo; process: Deno.ChildProcess }> {
  const process = new Deno.Command(clusterProgram, {
    stdin: "piped",
    stdout: "piped",
    stderr: "inherit",
  }).spawn();
  const first = Promise.withResolvers<string>();
  readLines(process.stdout, (line) => first.resolve(line)).then(
    () => first.reject(new Error("the cluster program printed nothing")),
  );
  const timer = setTimeout(() => first.reject(new Error("the cluster did not start in 120 s")), 120_000);
  try {
    return { info: JSON.parse(await first.promise), process };
  } finally {
    clearTimeout(timer);
  }
}

class Worker {
  readonly lines: string[] = [];
  readonly process: Deno.ChildProcess;
  readonly done: Promise<void>;

  constructor(databaseUrl: string, dataDir: string) {
    this.process = new Deno.Command(deno, {
      args: ["run", "--allow-net", "--allow-read", "--allow-env", "--allow-run", scriptPath],
      clearEnv: true,
      env: { DATABASE_URL: databaseUrl, SCRIPTS_PATH: `${scriptsDir}/` },
      cwd: dataDir,
      stdin: "null",
      stdout: "piped",
      stderr: "piped",
    }).spawn();
    const keep = (line: string) => {
      this.lines.push(line);
      console.log(`    worker| ${line}`);
    };
    this.done = Promise.all([readLines(this.process.stdout, keep), readLines(this.process.stderr, keep)])
      .then(() => {});
  }

  ready(): Promise<true> {
    return waitFor("the worker to start", () => {
      if (this.lines.some((l) => l.includes("Queue worker failed"))) throw new Error("the worker failed to start");
      return this.lines.some((l) => l.includes('Working on queue "lirn-jobs"')) || undefined;
    }, 60_000);
  }

  // Sends the signal and answers how long the process took to end, and its status.
  async stop(signal: Deno.Signal): Promise<{ ms: number; status: Deno.CommandStatus }> {
    const started = performance.now();
    this.process.kill(signal);
    let timer = 0;
    const status = await Promise.race([
      this.process.status,
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error(`no exit 15 s after ${signal}`)), 15_000);
      }),
    ]).finally(() => clearTimeout(timer));
    const ms = performance.now() - started;
    await this.done;
    return { ms, status };
  }
}

// --- pages ------------------------------------------------------------------------------------

const ARTICLE = `<!DOCTYPE html><html><head><meta charset="utf-8">
<title>Caravan &amp; Camel &ndash; notes</title>
<style>p { color: red }</style><script>document.write("<p>hidden</p>")</script></head>
<body><h1>Desert <b>trav</b>el</h1><!-- a comment -->
<p>Fish&nbsp;&amp; chips&#33; &#x263A; &eacute;t&eacute;</p><noscript>Turn on scripts</noscript>
<p>a=1&b=2</p></body></html>`;
const ARTICLE_CONTENT = "Caravan & Camel \u2013 notes\n\nDesert travel Fish & chips! \u263a \u00e9t\u00e9 a=1&b=2";

const hits = new Map<string, number>();
function hit(path: string): number {
  const n = (hits.get(path) ?? 0) + 1;
  hits.set(path, n);
  return n;
}

function html(body: string, status = 200): Response {
  return new Response(body, { status, headers: { "content-type": "text/html; charset=utf-8" } });
}

function endlessPage(): Response {
  let sent = 0;
  const chunk = new TextEncoder().encode("<p>" + "lorem ipsum ".repeat(5000) + "</p>\n");
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      c.enqueue(new TextEncoder().encode("<html><head><title>Endless</title></head><body>"));
    },
    pull(c) {
      // Bounded all the same: a worker without a size cap runs into its time-out instead.
      if (sent > 256 * 1024 * 1024) return c.close();
      sent += chunk.length;
      c.enqueue(chunk);
    },
  });
  return new Response(body, { headers: { "content-type": "text/html" } });
}

function handle(request: Request): Response | Promise<Response> {
  const path = new URL(request.url).pathname;
  const n = hit(path);
  if (path === "/redirect") return new Response(null, { status: 302, headers: { location: "/article" } });
  if (path === "/article") return html(ARTICLE);
  if (path.startsWith("/flaky/")) return n === 1 ? html("busy", 503) : html("<title>Steady</title><p>second try</p>");
  if (path === "/missing") return html("<title>gone</title>", 404);
  if (path === "/pdf") return new Response("%PDF-1.4", { headers: { "content-type": "application/pdf" } });
  if (path === "/endless") return endlessPage();
  if (path.startsWith("/burst/")) return html(`<title>Burst page ${path.slice(7)}</title><p>one of many</p>`);
  if (path === "/hang" && n === 1) {
    // Answers only when the worker gives up on the request.
    return new Promise((resolve) => request.signal.addEventListener("abort", () => resolve(html("late"))));
  }
  if (path === "/hang") return html("<title>After the restart</title><p>done at last</p>");
  return html("not here", 404);
}

// --- the suite -----------------------------------------------------------------------------------

Deno.test("queue worker", async (t) => {
  const cluster = await startCluster();
  const { info } = cluster;
  const databaseUrl =
    `postgres://${info.superuser}:${encodeURIComponent(info.password)}@${info.host}:${info.port}/${info.database}`;
  const db = new pg.Client({ connectionString: databaseUrl });
  await db.connect();
  const server = Deno.serve({ hostname: "127.0.0.1", port: 0, onListen() {} }, handle);
  const base = `http://127.0.0.1:${server.addr.port}`;
  const dataDir = await Deno.makeTempDir({ prefix: "lirn-worker-" });
  let worker: Worker | undefined;

  // deno-lint-ignore no-explicit-any
  const sql = async (text: string, values: unknown[] = []): Promise<Record<string, any>[]> =>
    (await db.query(text, values)).rows;

  // The child item and its job, as the run output ingestion makes them.
  async function urlItem(url: string): Promise<string> {
    const [row] = await sql(
      `INSERT INTO items (collection_id, content, meta, created_at, updated_at)
       SELECT id, $1, jsonb_build_object('type', 'url', 'source', 'plugin_extraction', 'url', $1::text),
              now(), now()
       FROM collections WHERE name = 'url' RETURNING id`,
      [url],
    );
    return row.id;
  }
  async function insertJob(data: Record<string, unknown>): Promise<string> {
    const [row] = await sql(
      `INSERT INTO pgboss.job (id, name, data, state, priority, retry_limit, retry_delay,
                               created_on, start_after, expire_in)
       VALUES (gen_random_uuid(), 'lirn-jobs', $1::jsonb, 'created', 0, 2, 0, now(), now(),
               interval '15 minutes')
       RETURNING id`,
      [JSON.stringify(data)],
    );
    return row.id;
  }
  async function scrapeJob(url: string): Promise<{ itemId: string; jobId: string }> {
    const itemId = await urlItem(url);
    return { itemId, jobId: await insertJob({ itemId, type: "scrape" }) };
  }
  const item = async (id: string) => (await sql("SELECT content, meta FROM items WHERE id = $1", [id]))[0];
  const job = async (id: string) =>
    (await sql(
      `SELECT state::text, retry_count,
              extract(epoch FROM started_on - created_on) * 1000 AS pickup_ms
       FROM pgboss.job WHERE id = $1`,
      [id],
    ))[0];
  const settled = (id: string) =>
    waitFor(`job ${id} to settle`, async () => {
      const row = await job(id);
      return row && ["completed", "failed"].includes(row.state) ? row : undefined;
    });

  try {
    worker = new Worker(databaseUrl, dataDir);
    await worker.ready();

    await t.step("creates the queue, so the application's insert finds its partition", async () => {
      const queues = await sql("SELECT name FROM pgboss.queue WHERE name = 'lirn-jobs'");
      assertEquals(queues.length, 1);
      // The schema's default privileges reach the tables that the worker made: the front end
      // counts jobs through the gateway as these roles.
      for (const { rolname } of await sql("SELECT rolname FROM pg_roles WHERE rolname IN ('anon', 'appuser')")) {
        const [row] = await sql("SELECT has_table_privilege($1, 'pgboss.job', 'SELECT') AS ok", [rolname]);
        assert(row.ok, `${rolname} can read pgboss.job`);
      }
    });

    await t.step("enriches a URL item from a page reached through a redirect", async () => {
      const url = `${base}/redirect`;
      const { itemId, jobId } = await scrapeJob(url);
      const done = await settled(jobId);
      assertEquals(done.state, "completed");
      console.log(`    pickup after insert: ${Number(done.pickup_ms).toFixed(0)} ms`);
      const { content, meta } = await item(itemId);
      assertEquals(content, ARTICLE_CONTENT);
      assertEquals(meta.title, "Caravan & Camel \u2013 notes");
      assertEquals(meta.status, "ok");
      assertEquals(meta.url, url);
      assertEquals([meta.type, meta.source], ["url", "plugin_extraction"]);
      assert(Math.abs(Date.parse(meta.scraped_at) - Date.now()) < 60_000, `scraped_at ${meta.scraped_at}`);
      const found = await sql(
        "SELECT id FROM items WHERE content_tsvector @@ plainto_tsquery('english', 'desert caravans')",
      );
      assert(found.some((r) => r.id === itemId), "the full-text index finds the page's words");
    });

    await t.step("retries a failing page and keeps the later success", async () => {
      const { itemId, jobId } = await scrapeJob(`${base}/flaky/1`);
      const done = await settled(jobId);
      assertEquals([done.state, done.retry_count], ["completed", 1]);
      const { content, meta } = await item(itemId);
      assertEquals([content, meta.status], ["Steady\n\nsecond try", "ok"]);
    });

    await t.step("records the final failure on the item after the retries", async () => {
      const closed = Deno.listen({ hostname: "127.0.0.1", port: 0 });
      const closedPort = (closed.addr as Deno.NetAddr).port;
      closed.close();
      const cases: [string, RegExp, number | undefined][] = [
        [`http://127.0.0.1:${closedPort}/page`, /refused/i, undefined],
        [`${base}/missing`, /^HTTP 404 Not Found$/, 3],
        [`${base}/pdf`, /^unsupported content type "application\/pdf"$/, 3],
        ["mailto:someone@example.invalid", /^unsupported URL scheme "mailto:"$/, undefined],
      ];
      const jobs = await Promise.all(cases.map(([url]) => scrapeJob(url)));
      for (const [i, [url, status, expectedHits]] of cases.entries()) {
        const done = await settled(jobs[i].jobId);
        assertEquals([done.state, done.retry_count], ["failed", 2], url);
        const { content, meta } = await item(jobs[i].itemId);
        assertEquals(content, url, "the item keeps its URL as content");
        assertEquals(meta.url, url);
        assertMatch(meta.status, status);
        assert(!("title" in meta), "a failed page sets no title");
        assert(typeof meta.scraped_at === "string");
        if (expectedHits !== undefined) assertEquals(hits.get(new URL(url).pathname), expectedHits, url);
      }
    });

    await t.step("stops reading a page at the size cap", async () => {
      const { itemId, jobId } = await scrapeJob(`${base}/endless`);
      assertEquals((await settled(jobId)).state, "completed");
      const { content, meta } = await item(itemId);
      assertEquals(meta.status, "ok");
      assert(content.startsWith("Endless\n\nlorem ipsum lorem"), content.slice(0, 40));
      assert(content.length <= "Endless\n\n".length + 200_000, `content of ${content.length} characters`);
    });

    await t.step("drains a burst of jobs", async () => {
      const count = 40;
      const items: string[] = [];
      for (let i = 0; i < count; i++) items.push(await urlItem(`${base}/burst/${i}`));
      const started = Date.now();
      await db.query("BEGIN");
      const ids: string[] = [];
      for (const itemId of items) ids.push(await insertJob({ itemId, type: "scrape" }));
      await db.query("COMMIT");
      for (const id of ids) assertEquals((await settled(id)).state, "completed");
      console.log(`    ${count} jobs done ${Date.now() - started} ms after their insert`);
      for (const [i, itemId] of items.entries()) {
        assertEquals((await item(itemId)).content, `Burst page ${i}\n\none of many`);
      }
    });

    await t.step("completes a job of an unknown type and leaves the item alone", async () => {
      const itemId = await urlItem(`${base}/article`);
      const before = await item(itemId);
      const jobId = await insertJob({ itemId, type: "summarise" });
      assertEquals((await settled(jobId)).state, "completed");
      assertEquals(await item(itemId), before);
      assert(worker!.lines.some((l) => l.includes(`job ${jobId} of unknown type "summarise"`)));
    });

    await t.step("stops promptly with a page fetch in flight; the job survives", async () => {
      const { itemId, jobId } = await scrapeJob(`${base}/hang`);
      await waitFor("the worker to ask for the page", () => (hits.get("/hang") ? true : undefined));
      const { ms, status } = await worker!.stop("SIGTERM");
      console.log(`    SIGTERM with a fetch in flight: exited after ${ms.toFixed(0)} ms`);
      assertEquals(status.code, 0);
      const interrupted = await job(jobId);
      assert(["retry", "created"].includes(interrupted.state), `job state ${interrupted.state}`);
      assertEquals((await item(itemId)).meta.status, undefined, "a stop is no failure of the page");

      worker = new Worker(databaseUrl, dataDir);
      await worker.ready();
      assertEquals((await settled(jobId)).state, "completed");
      assertEquals((await item(itemId)).content, "After the restart\n\ndone at last");
    });

    await t.step("stops promptly when idle", async () => {
      for (const signal of ["SIGTERM", "SIGINT"] as const) {
        if (!worker) {
          worker = new Worker(databaseUrl, dataDir);
          await worker.ready();
        }
        const { ms, status } = await worker.stop(signal);
        worker = undefined;
        console.log(`    ${signal} when idle: exited after ${ms.toFixed(0)} ms`);
        assertEquals(status.code, 0, signal);
      }
    });
  } finally {
    if (worker) {
      try {
        worker.process.kill("SIGKILL");
      } catch { /* already gone */ }
      await worker.done;
    }
    await db.end();
    await server.shutdown();
    await cluster.process.stdin.close();
    await cluster.process.status;
    await Deno.remove(dataDir, { recursive: true });
  }
});
