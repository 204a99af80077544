// A stand-in for the REST gateway on 127.0.0.1 for page and state tests: the real client talks
// to it over HTTP through the window's gateway address (`renderPage(page, { gatewayUrl })`).
// In-memory tables answer reads, inserts, updates and deletes (eq filters, plain column lists,
// order, offset/limit, single objects); routes a test adds answer first; every request is
// recorded, failures can be switched on per method and table, and requests can be held.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { isDeepStrictEqual } from "node:util";
import { afterAll, afterEach, beforeAll } from "vitest";

type Row = Record<string, unknown>;

export interface GatewayRequest {
  method: string;
  table: string;
  query: URLSearchParams;
  body: unknown;
  headers: http.IncomingHttpHeaders;
}

export interface GatewayReply {
  status?: number;
  body?: unknown;
}

export type GatewayRoute = (req: GatewayRequest) => GatewayReply | undefined;

export interface FakeGateway {
  url: string;
  /** Tables answered in memory; a request for any other table gets [] (reads) or 204. */
  tables: Record<string, Row[]>;
  requests: GatewayRequest[];
  /** "METHOD /path?query" of every request, in order. */
  log: string[];
  /** "DELETE items" -> the gateway message to fail with, every time. */
  failures: Record<string, string>;
  /** "PATCH settings" -> the gateway message to fail the next such request with, once. */
  failOnce: Record<string, string>;
  /** While set ("PATCH settings"), such requests wait until `release()`. */
  hold?: string;
  /** Routes are tried newest first, before the tables; the first reply wins. */
  route(handler: GatewayRoute): void;
  release(): void;
  /** Resolves once `n` requests of one "METHOD table" have arrived. */
  arrived(what: string, n: number): Promise<void>;
  close(): Promise<void>;
}

const CORS = {
  "Access-Control-Allow-Headers": "*",
  "Access-Control-Allow-Methods": "GET, POST, PATCH, DELETE, HEAD, OPTIONS",
  "Access-Control-Expose-Headers": "Content-Range",
};

// A JSON column compares by value, as the database compares jsonb.
function equals(stored: unknown, wanted: string): boolean {
  if (stored !== null && typeof stored === "object") {
    try {
      return isDeepStrictEqual(stored, JSON.parse(wanted));
    } catch {
      return false;
    }
  }
  return String(stored) === wanted;
}

function matches(row: Row, query: URLSearchParams): boolean {
  return [...query].every(([key, value]) => {
    if (["select", "order", "offset", "limit"].includes(key)) return true;
    if (!value.startsWith("eq.")) throw new Error(`unsupported filter ${key}=${value}`);
    return equals(row[key], value.slice(3));
  });
}

/** The selected columns of a plain list ("id,meta"); anything else answers whole rows. */
function project(rows: Row[], query: URLSearchParams): Row[] {
  const columns = (query.get("select") ?? "*").split(",");
  if (!columns.every((c) => /^\w+$/.test(c))) return rows;
  return rows.map((r) => Object.fromEntries(columns.filter((c) => c in r).map((c) => [c, r[c]])));
}

function readTable(rows: Row[], query: URLSearchParams): Row[] {
  let found = rows.filter((r) => matches(r, query));
  const order = query.get("order");
  if (order) {
    const [col, dir] = order.split(".");
    found = [...found].sort((a, b) => {
      const c = String(a[col!]).localeCompare(String(b[col!]));
      return dir === "desc" ? -c : c;
    });
  }
  const offset = Number(query.get("offset") ?? 0);
  const limit = query.has("limit") ? Number(query.get("limit")) : found.length;
  return project(found.slice(offset, offset + limit), query);
}

export async function startFakeGateway(tables: Record<string, Row[]> = {}): Promise<FakeGateway> {
  const held: Array<() => void> = [];
  const routes: GatewayRoute[] = [];
  const waiters: Array<{ what: string; n: number; resolve: () => void }> = [];
  const count = (what: string) => gw.requests.filter((r) => `${r.method} ${r.table}` === what).length;

  const tableReply = (req: GatewayRequest): GatewayReply => {
    const rows = gw.tables[req.table];
    if (!rows) return req.method === "GET" ? { body: [] } : { status: 204 };
    if (req.method === "POST") {
      gw.tables[req.table] = [...rows, ...(Array.isArray(req.body) ? req.body : [req.body as Row])];
      return { status: 201 };
    }
    if (req.method === "DELETE") {
      gw.tables[req.table] = rows.filter((r) => !matches(r, req.query));
      return { status: 204 };
    }
    if (req.method === "PATCH") {
      const changed: Row[] = [];
      gw.tables[req.table] = rows.map((r) => {
        if (!matches(r, req.query)) return r;
        const row = { ...r, ...(req.body as Row) };
        changed.push(row);
        return row;
      });
      const representation = String(req.headers.prefer ?? "").includes("return=representation");
      return representation ? { body: project(changed, req.query) } : { status: 204 };
    }
    return { body: readTable(rows, req.query) };
  };

  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const text = Buffer.concat(chunks).toString("utf8");
      const entry: GatewayRequest = {
        method: req.method ?? "GET",
        table: decodeURIComponent(url.pathname.slice(1)),
        query: url.searchParams,
        body: text ? JSON.parse(text) : undefined,
        headers: req.headers,
      };
      const cors = { ...CORS, "Access-Control-Allow-Origin": req.headers.origin ?? "*" };
      if (entry.method === "OPTIONS") {
        res.writeHead(200, cors).end();
        return;
      }
      gw.requests.push(entry);
      gw.log.push(`${entry.method} ${url.pathname}${url.search}`);
      const what = `${entry.method} ${entry.table}`;
      for (const w of waiters.filter((w) => w.what === what && count(what) >= w.n)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
      const send = (status: number, body: unknown, headers: Record<string, string> = {}) => {
        res.writeHead(status, { ...cors, "Content-Type": "application/json", ...headers });
        res.end(body === undefined ? undefined : JSON.stringify(body));
      };
      const answer = () => {
        const once = gw.failOnce[what];
        delete gw.failOnce[what];
        const failure = once ?? gw.failures[what];
        if (failure !== undefined) return send(400, { code: "P0001", details: null, hint: null, message: failure });
        let reply: GatewayReply | undefined;
        for (let i = routes.length - 1; i >= 0 && !reply; i--) reply = routes[i]!(entry);
        reply ??= tableReply(entry);
        let body = reply.body;
        if (Array.isArray(body) && String(req.headers.accept ?? "").includes("vnd.pgrst.object")) {
          if (body.length !== 1)
            return send(406, { code: "PGRST116", message: "JSON object requested, multiple (or no) rows returned" });
          body = body[0];
        }
        const headers: Record<string, string> = {};
        if (Array.isArray(body) && entry.method === "GET") {
          const offset = Number(entry.query.get("offset") ?? 0);
          headers["Content-Range"] = body.length ? `${offset}-${offset + body.length - 1}/*` : "*/*";
        }
        send(reply.status ?? (body === undefined ? 204 : 200), body, headers);
      };
      if (gw.hold === what) held.push(answer);
      else answer();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));

  const gw: FakeGateway = {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    tables,
    requests: [],
    log: [],
    failures: {},
    failOnce: {},
    route: (h) => void routes.push(h),
    release() {
      gw.hold = undefined;
      held.splice(0).forEach((go) => go());
    },
    arrived: (what, n) =>
      count(what) >= n ? Promise.resolve() : new Promise((resolve) => waiters.push({ what, n, resolve })),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
  return gw;
}

/**
 * Starts one fake gateway for the test file and forgets the recorded requests after each test.
 * The gateway is there once the file's tests run.
 */
export function setUpPageGateway(): { readonly gateway: FakeGateway } {
  const holder = {} as { gateway: FakeGateway };
  beforeAll(async () => {
    holder.gateway = await startFakeGateway();
  });
  afterAll(() => holder.gateway.close());
  afterEach(() => {
    holder.gateway.requests.length = 0;
    holder.gateway.log.length = 0;
  });
  return holder;
}
