// A small stand-in for the REST gateway on 127.0.0.1: in-memory tables answering the reads
// inserts and deletes the collection pages send (eq filters, order, offset/limit, single objects),
// with a request log and failures that a test can switch on per method and table.
import http from "node:http";
import type { AddressInfo } from "node:net";

type Row = Record<string, unknown>;

export interface FakeRestGateway {
  url: string;
  tables: Record<string, Row[]>;
  /** "METHOD /path?query" of every request, in order. */
  log: string[];
  /** "DELETE items" -> the gateway message to fail with. */
  failures: Record<string, string>;
  /** While set, reads of this table wait until `release()`. */
  holdReads?: string;
  release(): void;
  close(): Promise<void>;
}

export async function startFakeRestGateway(tables: Record<string, Row[]>): Promise<FakeRestGateway> {
  const held: Array<() => void> = [];
  const gw: FakeRestGateway = {
    url: "",
    tables,
    log: [],
    failures: {},
    release() {
      gw.holdReads = undefined;
      held.splice(0).forEach((go) => go());
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "*",
    "Access-Control-Allow-Methods": "GET, POST, PATCH, DELETE, HEAD, OPTIONS",
    "Access-Control-Expose-Headers": "Content-Range",
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const table = url.pathname.slice(1);
    const method = req.method ?? "GET";
    if (method === "OPTIONS") {
      res.writeHead(200, cors);
      res.end();
      return;
    }
    gw.log.push(`${method} ${url.pathname}${url.search}`);
    const json = (status: number, body: unknown, headers: Record<string, string> = {}) => {
      res.writeHead(status, { "Content-Type": "application/json", ...cors, ...headers });
      res.end(body === undefined ? undefined : JSON.stringify(body));
    };
    const failure = gw.failures[`${method} ${table}`];
    if (failure !== undefined) return json(400, { code: "P0001", details: null, hint: null, message: failure });
    const rows = gw.tables[table];
    if (!rows) return json(404, { code: "PGRST205", message: `Could not find the table 'public.${table}'` });

    const matches = (row: Row) =>
      [...url.searchParams].every(([key, value]) => {
        if (["select", "order", "offset", "limit"].includes(key)) return true;
        if (!value.startsWith("eq.")) throw new Error(`unsupported filter ${key}=${value}`);
        return String(row[key]) === value.slice(3);
      });

    if (method === "POST") {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        const value = JSON.parse(body) as Row | Row[];
        gw.tables[table] = [...rows, ...(Array.isArray(value) ? value : [value])];
        json(201, undefined);
      });
      return;
    }
    if (method === "DELETE") {
      gw.tables[table] = rows.filter((r) => !matches(r));
      return json(204, undefined);
    }
    const answer = () => {
      let found = rows.filter(matches);
      const order = url.searchParams.get("order");
      if (order) {
        const [col, dir] = order.split(".");
        found = [...found].sort((a, b) => {
          const c = String(a[col!]).localeCompare(String(b[col!]));
          return dir === "desc" ? -c : c;
        });
      }
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const limit = url.searchParams.has("limit") ? Number(url.searchParams.get("limit")) : found.length;
      const page = found.slice(offset, offset + limit);
      if ((req.headers.accept ?? "").includes("vnd.pgrst.object")) {
        if (page.length !== 1)
          return json(406, { code: "PGRST116", message: "JSON object requested, multiple (or no) rows returned" });
        return json(200, page[0]);
      }
      json(200, page, { "Content-Range": page.length ? `${offset}-${offset + page.length - 1}/*` : "*/*" });
    };
    if (gw.holdReads === table) held.push(answer);
    else answer();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  gw.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return gw;
}
