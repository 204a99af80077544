// The queue worker. The application runs it with Deno from its resource directory, with an
// emptied environment (DATABASE_URL, SCRIPTS_PATH) and the data directory as working
// directory. It consumes the jobs that the application inserts straight into pg-boss's job
// table: "scrape" jobs fetch the page of a URL item and store its title and readable text
// on the item, so that the archive's full-text search finds the page.

import timersPromises from "node:timers/promises";

const QUEUE = "lirn-jobs";
const SCHEMA = "pgboss";
// Jobs are inserted with plain SQL, so nothing wakes a worker: it polls, at pg-boss's
// shortest interval, and several workers keep one slow page from holding up the rest.
const WORKERS = 4;
const POLL_SECONDS = 0.5;
const FETCH_TIMEOUT_MS = 20_000;
const MAX_PAGE_BYTES = 5 * 1024 * 1024;
// to_tsvector refuses documents past 1 MB of lexemes; this keeps every page well under it.
const MAX_TEXT_CHARS = 200_000;
const MAX_TITLE_CHARS = 500;
// Text past this much raw page text could not make it into the capped text anyway; stopping
// there spares the clean-up passes most of a large page.
const MAX_RAW_TEXT_CHARS = 4 * MAX_TEXT_CHARS;
const STOP_GRACE_MS = 3_000;
const STOP_DEADLINE_MS = 5_000;

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function log(message: string): void {
  console.log(`[queue-worker] ${message}`);
}

function logError(message: string): void {
  console.error(`[queue-worker] ${message}`);
}

function describe(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// --- abortable sleeps -------------------------------------------------------------------

// Deno's node:timers/promises ignores abort signals, so pg-boss could not cut its sleeps
// short: a stopped worker would sit out its poll, and every job would leave a timer running
// for the job's whole expiry. pg-boss looks the function up on every sleep, so replacing it
// before pg-boss is loaded is enough.
function abortError(signal: AbortSignal): Error {
  const err = new Error("The operation was aborted", { cause: signal.reason });
  err.name = "AbortError";
  (err as Error & { code: string }).code = "ABORT_ERR";
  return err;
}

function abortableSetTimeout<T>(
  ms?: number,
  value?: T,
  options: { signal?: AbortSignal; ref?: boolean } = {},
): Promise<T> {
  const { signal, ref = true } = options;
  if (signal?.aborted) return Promise.reject(abortError(signal));
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve(value as T);
    }, ms);
    if (!ref) Deno.unrefTimer(timer);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export function installAbortableTimers(): void {
  (timersPromises as unknown as { setTimeout: unknown }).setTimeout = abortableSetTimeout;
}

// --- page text ----------------------------------------------------------------------------

// HTML 4 named entities (name:hex code point) and &apos;; the long tail of HTML 5 names is
// rare in page text and is left as written.
const ENTITY_TABLE =
  "AElig:c6 Aacute:c1 Acirc:c2 Agrave:c0 Alpha:391 Aring:c5 Atilde:c3 Auml:c4 Beta:392 " +
  "Ccedil:c7 Chi:3a7 Dagger:2021 Delta:394 ETH:d0 Eacute:c9 Ecirc:ca Egrave:c8 Epsilon:395 " +
  "Eta:397 Euml:cb Gamma:393 Iacute:cd Icirc:ce Igrave:cc Iota:399 Iuml:cf Kappa:39a Lambda:39b " +
  "Mu:39c Ntilde:d1 Nu:39d OElig:152 Oacute:d3 Ocirc:d4 Ograve:d2 Omega:3a9 Omicron:39f " +
  "Oslash:d8 Otilde:d5 Ouml:d6 Phi:3a6 Pi:3a0 Prime:2033 Psi:3a8 Rho:3a1 Scaron:160 Sigma:3a3 " +
  "THORN:de Tau:3a4 Theta:398 Uacute:da Ucirc:db Ugrave:d9 Upsilon:3a5 Uuml:dc Xi:39e Yacute:dd " +
  "Yuml:178 Zeta:396 aacute:e1 acirc:e2 acute:b4 aelig:e6 agrave:e0 alefsym:2135 alpha:3b1 " +
  "amp:26 and:2227 ang:2220 aring:e5 asymp:2248 atilde:e3 auml:e4 bdquo:201e beta:3b2 brvbar:a6 " +
  "bull:2022 cap:2229 ccedil:e7 cedil:b8 cent:a2 chi:3c7 circ:2c6 clubs:2663 cong:2245 copy:a9 " +
  "crarr:21b5 cup:222a curren:a4 dArr:21d3 dagger:2020 darr:2193 deg:b0 delta:3b4 diams:2666 " +
  "divide:f7 eacute:e9 ecirc:ea egrave:e8 empty:2205 emsp:2003 ensp:2002 epsilon:3b5 equiv:2261 " +
  "eta:3b7 eth:f0 euml:eb euro:20ac exist:2203 fnof:192 forall:2200 frac12:bd frac14:bc " +
  "frac34:be frasl:2044 gamma:3b3 ge:2265 gt:3e hArr:21d4 harr:2194 hearts:2665 hellip:2026 " +
  "iacute:ed icirc:ee iexcl:a1 igrave:ec image:2111 infin:221e int:222b iota:3b9 iquest:bf " +
  "isin:2208 iuml:ef kappa:3ba lArr:21d0 lambda:3bb lang:2329 laquo:ab larr:2190 lceil:2308 " +
  "ldquo:201c le:2264 lfloor:230a lowast:2217 loz:25ca lrm:200e lsaquo:2039 lsquo:2018 lt:3c " +
  "macr:af mdash:2014 micro:b5 middot:b7 minus:2212 mu:3bc nabla:2207 nbsp:a0 ndash:2013 " +
  "ne:2260 ni:220b not:ac notin:2209 nsub:2284 ntilde:f1 nu:3bd oacute:f3 ocirc:f4 oelig:153 " +
  "ograve:f2 oline:203e omega:3c9 omicron:3bf oplus:2295 or:2228 ordf:aa ordm:ba oslash:f8 " +
  "otilde:f5 otimes:2297 ouml:f6 para:b6 part:2202 permil:2030 perp:22a5 phi:3c6 pi:3c0 piv:3d6 " +
  "plusmn:b1 pound:a3 prime:2032 prod:220f prop:221d psi:3c8 quot:22 rArr:21d2 radic:221a " +
  "rang:232a raquo:bb rarr:2192 rceil:2309 rdquo:201d real:211c reg:ae rfloor:230b rho:3c1 " +
  "rlm:200f rsaquo:203a rsquo:2019 sbquo:201a scaron:161 sdot:22c5 sect:a7 shy:ad sigma:3c3 " +
  "sigmaf:3c2 sim:223c spades:2660 sub:2282 sube:2286 sum:2211 sup:2283 sup1:b9 sup2:b2 sup3:b3 " +
  "supe:2287 szlig:df tau:3c4 there4:2234 theta:3b8 thetasym:3d1 thinsp:2009 thorn:fe tilde:2dc " +
  "times:d7 trade:2122 uArr:21d1 uacute:fa uarr:2191 ucirc:fb ugrave:f9 uml:a8 upsih:3d2 " +
  "upsilon:3c5 uuml:fc weierp:2118 xi:3be yacute:fd yen:a5 yuml:ff zeta:3b6 zwj:200d zwnj:200c " +
  "apos:27";

const NAMED_ENTITIES = new Map(
  ENTITY_TABLE.split(" ").map((entry) => {
    const [name, hex] = entry.split(":");
    return [name, String.fromCodePoint(parseInt(hex, 16))] as const;
  }),
);

// Numeric references in 0x80-0x9f mean windows-1252 characters, as browsers read them.
const C1_REMAP: Record<number, number> = {
  0x80: 0x20ac, 0x82: 0x201a, 0x83: 0x0192, 0x84: 0x201e, 0x85: 0x2026, 0x86: 0x2020,
  0x87: 0x2021, 0x88: 0x02c6, 0x89: 0x2030, 0x8a: 0x0160, 0x8b: 0x2039, 0x8c: 0x0152,
  0x8e: 0x017d, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201c, 0x94: 0x201d, 0x95: 0x2022,
  0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02dc, 0x99: 0x2122, 0x9a: 0x0161, 0x9b: 0x203a,
  0x9c: 0x0153, 0x9e: 0x017e, 0x9f: 0x0178,
};

function codePointText(cp: number): string {
  cp = C1_REMAP[cp] ?? cp;
  if (cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return "\ufffd";
  return String.fromCodePoint(cp);
}

export function decodeEntities(text: string): string {
  return text.replace(
    /&(?:#([0-9]{1,8})|#[xX]([0-9a-fA-F]{1,8})|([a-zA-Z][a-zA-Z0-9]{0,31}));?/g,
    (whole, dec?: string, hex?: string, name?: string) => {
      if (name !== undefined) {
        // Named references need their semicolon: "a=1&b=2" in a link text is no entity.
        return whole.endsWith(";") ? NAMED_ENTITIES.get(name) ?? whole : whole;
      }
      return codePointText(dec !== undefined ? parseInt(dec, 10) : parseInt(hex!, 16));
    },
  );
}

// PostgreSQL text and jsonb hold no NUL character, so it goes with the rest of the spacing.
function collapse(text: string): string {
  // deno-lint-ignore no-control-regex
  return text.replace(/[\s\u0000]+/g, " ").trim();
}

function clip(text: string, max: number): string {
  if (text.length <= max) return text;
  let cut = text.slice(0, max);
  const code = cut.charCodeAt(cut.length - 1);
  if (code >= 0xd800 && code <= 0xdbff) cut = cut.slice(0, -1);
  return cut.trimEnd();
}

// Elements whose content is no readable text of the page.
const SKIPPED = new Set([
  "script", "style", "noscript", "template", "svg", "math", "iframe", "object", "textarea",
  "select",
]);
// Inline elements join their text with the neighbours ("<b>W</b>ord" is one word); every
// other tag separates words.
const INLINE = new Set([
  "a", "abbr", "b", "bdi", "bdo", "cite", "code", "data", "dfn", "em", "font", "i", "kbd",
  "mark", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "sup", "time", "tt",
  "u", "var", "wbr",
]);

export interface PageText {
  title: string;
  text: string;
}

const closingTags = new Map<string, RegExp>();
function closingTag(name: string): RegExp {
  let re = closingTags.get(name);
  if (!re) {
    re = new RegExp(`</${name}[\\s/>]`, "gi");
    closingTags.set(name, re);
  }
  return re;
}

// One linear pass over the markup (no backtracking regular expressions: pages are outside
// input and may be malformed on purpose).
export function htmlToText(html: string): PageText {
  const out: string[] = [];
  let title = "";
  const n = html.length;
  const tagStart = /<(\/?)([a-zA-Z][a-zA-Z0-9:-]*)/y;
  let i = 0;
  let kept = 0;
  while (i < n && kept < MAX_RAW_TEXT_CHARS) {
    const lt = html.indexOf("<", i);
    const textEnd = lt < 0 ? n : lt;
    const take = Math.min(textEnd, i + MAX_RAW_TEXT_CHARS - kept);
    out.push(html.slice(i, take));
    kept += take - i;
    if (take < textEnd || lt < 0) break;
    if (html.startsWith("<!--", lt)) {
      const end = html.indexOf("-->", lt + 4);
      i = end < 0 ? n : end + 3;
      continue;
    }
    tagStart.lastIndex = lt;
    const tag = tagStart.exec(html);
    if (!tag) {
      if (html[lt + 1] === "!" || html[lt + 1] === "?") {
        const gt = html.indexOf(">", lt);
        i = gt < 0 ? n : gt + 1;
      } else {
        out.push("<");
        i = lt + 1;
      }
      continue;
    }
    const gt = html.indexOf(">", lt);
    if (gt < 0) break; // an unfinished tag ends the document
    i = gt + 1;
    const name = tag[2].toLowerCase();
    const opening = tag[1] === "";
    if (opening && (name === "title" || SKIPPED.has(name)) && html[gt - 1] !== "/") {
      const close = closingTag(name);
      close.lastIndex = i;
      const found = close.exec(html);
      const end = found ? found.index : n;
      if (name === "title" && !title) title = collapse(decodeEntities(html.slice(i, end)));
      const closeEnd = found ? html.indexOf(">", found.index) : -1;
      i = closeEnd < 0 ? n : closeEnd + 1;
      continue;
    }
    out.push(INLINE.has(name) ? "" : " ");
  }
  return {
    title: clip(title, MAX_TITLE_CHARS),
    text: clip(collapse(decodeEntities(out.join(""))), MAX_TEXT_CHARS),
  };
}

export function decodeBody(bytes: Uint8Array, contentType: string): string {
  let label = /charset\s*=\s*["']?([^"';\s]+)/i.exec(contentType)?.[1];
  if (!label) {
    if (bytes[0] === 0xfe && bytes[1] === 0xff) label = "utf-16be";
    else if (bytes[0] === 0xff && bytes[1] === 0xfe) label = "utf-16le";
  }
  if (!label) {
    const head = new TextDecoder("latin1").decode(bytes.subarray(0, 2048));
    label = /<meta[^>]*?charset\s*=\s*["']?\s*([\w.:-]+)/i.exec(head)?.[1];
  }
  try {
    return new TextDecoder(label ?? "utf-8").decode(bytes);
  } catch {
    return new TextDecoder().decode(bytes); // an unknown label: read it as UTF-8
  }
}

// --- fetching -------------------------------------------------------------------------------

async function readCapped(body: ReadableStream<Uint8Array> | null, cap: number): Promise<Uint8Array> {
  if (!body) return new Uint8Array();
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    while (size < cap) {
      const { done, value } = await reader.read();
      if (done) break;
      const part = value.subarray(0, cap - size);
      chunks.push(part);
      size += part.length;
    }
  } finally {
    // Past the cap the rest is dropped, and the connection with it.
    reader.cancel().catch(() => {});
  }
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return bytes;
}

// Deno says "error sending request for url (<url>): client error (Connect): tcp connect
// error: Connection refused (os error 111): Connection refused (os error 111)"; the URL is
// in meta already and the repeat says nothing.
function networkReason(err: TypeError): string {
  const parts = err.message.replace(/^error sending request for url \(.*?\): /, "").split(": ");
  return parts.filter((part, i) => part !== parts[i - 1]).join(": ");
}

const HTML_TYPES = new Set(["", "text/html", "application/xhtml+xml"]);

// Fetches a page and reads its title and text; throws an Error whose message says why not.
export async function fetchPage(url: string, stop: AbortSignal): Promise<PageText> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`not a valid URL: ${JSON.stringify(url)}`);
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    throw new Error(`unsupported URL scheme "${parsed.protocol}"`);
  }
  const timeout = AbortSignal.timeout(FETCH_TIMEOUT_MS);
  const signal = AbortSignal.any([stop, timeout]);
  try {
    const response = await fetch(parsed, {
      redirect: "follow",
      signal,
      headers: { accept: "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.1" },
    });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`HTTP ${response.status}${response.statusText ? ` ${response.statusText}` : ""}`);
    }
    const contentType = response.headers.get("content-type") ?? "";
    const type = contentType.split(";")[0].trim().toLowerCase();
    if (!HTML_TYPES.has(type) && type !== "text/plain") {
      await response.body?.cancel().catch(() => {});
      throw new Error(`unsupported content type "${type}"`);
    }
    const bytes = await readCapped(response.body, MAX_PAGE_BYTES);
    const text = decodeBody(bytes, contentType);
    const page = type === "text/plain"
      ? { title: "", text: clip(collapse(text.slice(0, MAX_RAW_TEXT_CHARS)), MAX_TEXT_CHARS) }
      : htmlToText(text);
    if (!page.title && !page.text) throw new Error("the page has no readable text");
    return page;
  } catch (err) {
    if (timeout.aborted) throw new Error(`timed out after ${FETCH_TIMEOUT_MS / 1000} s`);
    if (stop.aborted) throw new Error("stopped before the page was read");
    if (err instanceof TypeError) throw new Error(`fetch failed: ${networkReason(err)}`);
    throw err;
  }
}

// --- jobs -------------------------------------------------------------------------------------

interface Db {
  executeSql(text: string, values?: unknown[]): Promise<{ rows: Record<string, unknown>[] } | undefined>;
}

export interface QueueJob {
  id: string;
  data: unknown;
  retryCount: number;
  retryLimit: number;
}

async function query(db: Db, text: string, values: unknown[]): Promise<Record<string, unknown>[]> {
  const result = await db.executeSql(text, values);
  if (!result) throw new Error("the database connection is closed");
  return result.rows;
}

const UPDATE_SCRAPED =
  "UPDATE items SET content = $2, meta = meta || $3::jsonb, updated_at = now() WHERE id = $1";
const UPDATE_FAILED = "UPDATE items SET meta = meta || $2::jsonb, updated_at = now() WHERE id = $1";

function itemUrl(row: Record<string, unknown>): string {
  const meta = row.meta as Record<string, unknown> | null;
  if (meta && typeof meta.url === "string" && meta.url.trim()) return meta.url.trim();
  return typeof row.content === "string" ? row.content.trim() : "";
}

async function scrape(db: Db, job: QueueJob, itemId: unknown, stop: AbortSignal): Promise<void> {
  if (typeof itemId !== "string" || !UUID_RE.test(itemId)) {
    throw new Error(`job ${job.id} names no item id: ${JSON.stringify(itemId ?? null)}`);
  }
  const rows = await query(db, "SELECT content, meta FROM items WHERE id = $1", [itemId]);
  if (rows.length === 0) throw new Error(`item ${itemId} does not exist`);
  const url = itemUrl(rows[0]);
  let page: PageText;
  try {
    page = await fetchPage(url, stop);
  } catch (err) {
    const reason = describe(err);
    const attempt = `attempt ${job.retryCount + 1} of ${job.retryLimit + 1}`;
    logError(`Scraping ${url} for item ${itemId} failed (${attempt}): ${reason}`);
    // Only the last attempt speaks for the item; pg-boss retries the earlier ones. A stop
    // says nothing about the page: the job is taken up again after a restart.
    if (job.retryCount >= job.retryLimit && !stop.aborted) {
      const meta = { scraped_at: new Date().toISOString(), status: reason, url };
      await query(db, UPDATE_FAILED, [itemId, JSON.stringify(meta)]);
    }
    throw new Error(`scraping ${url} for item ${itemId} failed: ${reason}`);
  }
  const content = [page.title, page.text].filter((part) => part !== "").join("\n\n");
  const meta = { title: page.title, scraped_at: new Date().toISOString(), status: "ok", url };
  await query(db, UPDATE_SCRAPED, [itemId, content, JSON.stringify(meta)]);
  log(`Scraped ${url} into item ${itemId} (${content.length} characters)`);
}

export async function handleJob(db: Db, job: QueueJob, stop: AbortSignal): Promise<void> {
  const data = (job.data ?? {}) as Record<string, unknown>;
  if (data.type === "scrape") {
    await scrape(db, job, data.itemId, stop);
    return;
  }
  log(`Completed job ${job.id} of unknown type ${JSON.stringify(data.type ?? null)}`);
}

// --- process ----------------------------------------------------------------------------------

// The worker is started beside the database's own start (the application does not wait for the
// server before it starts the worker), so a database that does not answer yet is waited for,
// with growing pauses, for as long as the application may take to bring it up.
const START_FIRST_PAUSE_MS = 250;
const START_MAX_PAUSE_MS = 4_000;
const START_GIVE_UP_MS = 120_000;

interface PgBossInstance {
  start(): Promise<unknown>;
  stop(options: { graceful: boolean; timeout: number; close: boolean }): Promise<void>;
  createQueue(name: string): Promise<void>;
  getDb(): unknown;
}

export interface StartTimings {
  firstPauseMs: number;
  maxPauseMs: number;
  giveUpMs: number;
}

// Starts a fresh pg-boss (one whose start failed cannot be started again) until one starts and
// its queue exists; none when `stop` aborts the wait. Fails once `giveUpMs` have passed.
export async function startWhenDatabaseAnswers<B extends PgBossInstance>(
  newBoss: () => B,
  stop: AbortSignal,
  timings: StartTimings = {
    firstPauseMs: START_FIRST_PAUSE_MS,
    maxPauseMs: START_MAX_PAUSE_MS,
    giveUpMs: START_GIVE_UP_MS,
  },
): Promise<B | undefined> {
  const giveUpAt = Date.now() + timings.giveUpMs;
  let pause = timings.firstPauseMs;
  for (let attempt = 1; ; attempt++) {
    const boss = newBoss();
    let bossStarted = false;
    try {
      await boss.start();
      bossStarted = true;
      await boss.createQueue(QUEUE);
      if (attempt > 1) log(`Database answered after ${attempt} attempts`);
      return boss;
    } catch (err) {
      // A started one has timers of its own running; a failed start leaves only its pool.
      if (bossStarted) await boss.stop({ graceful: false, timeout: 1_000, close: true }).catch(() => {});
      else await Promise.resolve((boss.getDb() as { close?: () => Promise<void> }).close?.()).catch(() => {});
      if (Date.now() + pause > giveUpAt) throw err;
      log(`Database not ready (attempt ${attempt}): ${describe(err)}; trying again in ${pause} ms`);
    }
    try {
      await abortableSetTimeout(pause, undefined, { signal: stop });
    } catch {
      return undefined;
    }
    pause = Math.min(pause * 2, timings.maxPauseMs);
  }
}

async function main(): Promise<void> {
  installAbortableTimers();
  const connectionString = Deno.env.get("DATABASE_URL");
  if (!connectionString) {
    logError("DATABASE_URL is not set");
    Deno.exit(1);
  }
  globalThis.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    logError(`Unhandled rejection: ${describe(event.reason)}`);
  });

  const { default: PgBoss } = await import("pg-boss");
  // No cron schedules here: without them pg-boss needs no queue and worker of its own for them.
  const newBoss = () => {
    const boss = new PgBoss({
      connectionString,
      schema: SCHEMA,
      application_name: "lirn-queue-worker",
      schedule: false,
    });
    boss.on("error", (err: Error) => logError(`pg-boss: ${err.message}`));
    return boss;
  };

  const stopping = new AbortController();
  let started: PgBossInstance | undefined;
  const stop = async (signal: string) => {
    if (stopping.signal.aborted) return;
    log(`${signal} received, stopping`);
    stopping.abort(); // cuts short the page fetches in flight; their jobs go back to retry
    if (!started) Deno.exit(0); // still waiting for the database: nothing to hand back
    const deadline = setTimeout(() => {
      logError("pg-boss did not stop in time; exiting anyway");
      Deno.exit(0);
    }, STOP_DEADLINE_MS);
    try {
      await started.stop({ graceful: true, timeout: STOP_GRACE_MS, close: true });
    } catch (err) {
      logError(`Stopping pg-boss failed: ${describe(err)}`);
    }
    clearTimeout(deadline);
    log("Stopped");
    // pg-boss leaves timers of its own behind after stop; they must not keep the process.
    Deno.exit(0);
  };
  Deno.addSignalListener("SIGTERM", () => void stop("SIGTERM"));
  Deno.addSignalListener("SIGINT", () => void stop("SIGINT"));

  const boss = await startWhenDatabaseAnswers(newBoss, stopping.signal);
  if (!boss) return;
  started = boss;
  for (let n = 0; n < WORKERS; n++) {
    let workerId = "";
    const handler = async (jobs: QueueJob[]) => {
      try {
        for (const job of jobs) await handleJob(boss.getDb() as Db, job, stopping.signal);
      } finally {
        // Without this pg-boss sleeps a whole poll after every job, even in a burst.
        if (workerId && !stopping.signal.aborted) boss.notifyWorker(workerId);
      }
    };
    workerId = await boss.work(
      QUEUE,
      { batchSize: 1, includeMetadata: true, pollingIntervalSeconds: POLL_SECONDS },
      handler,
    );
  }
  log(`Working on queue "${QUEUE}" with ${WORKERS} workers (pid ${Deno.pid})`);
}

if (import.meta.main) {
  main().catch((err) => {
    logError(`Queue worker failed: ${describe(err)}`);
    Deno.exit(1);
  });
}
