// A small stand-in for the REST gateway on 127.0.0.1 for page tests: the pages' real client
// talks to it over HTTP, and every request is recorded for the test to read. A test file
// points the window's client here with
//   vi.mock("@/state/use-postgrest", async () => ({ usePostgrest: (await import("@/test/page-gateway")).usePostgrestForTest }));
// and calls `setUpPageGateway()` once.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { PostgrestClient } from "@supabase/postgrest-js";
import { afterAll, afterEach, beforeAll } from "vitest";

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
  requests: GatewayRequest[];
  /** Routes are tried newest first; the first reply wins. */
  route(handler: GatewayRoute): void;
  close(): Promise<void>;
}

export async function startFakeGateway(): Promise<FakeGateway> {
  const requests: GatewayRequest[] = [];
  const routes: GatewayRoute[] = [];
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
      const cors = {
        "Access-Control-Allow-Origin": req.headers.origin ?? "*",
        "Access-Control-Allow-Headers": "*",
        "Access-Control-Allow-Methods": "GET, POST, PATCH, DELETE, OPTIONS",
      };
      if (entry.method === "OPTIONS") {
        res.writeHead(200, cors).end();
        return;
      }
      requests.push(entry);
      let reply: GatewayReply | undefined;
      for (let i = routes.length - 1; i >= 0 && !reply; i--) reply = routes[i]!(entry);
      reply ??= entry.method === "GET" ? { body: [] } : { status: 204 };
      let body = reply.body;
      const single = String(req.headers.accept ?? "").includes("vnd.pgrst.object");
      if (single && Array.isArray(body)) {
        if (body.length !== 1) {
          res.writeHead(406, { ...cors, "Content-Type": "application/json" });
          res.end(JSON.stringify({ code: "PGRST116", details: `The result contains ${body.length} rows`, hint: null, message: "Cannot coerce the result to a single JSON object" }));
          return;
        }
        body = body[0];
      }
      const status = reply.status ?? (body === undefined ? 204 : 200);
      res.writeHead(status, { ...cors, "Content-Type": "application/json" });
      res.end(body === undefined ? undefined : JSON.stringify(body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    route: (h) => routes.push(h),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

let current = new PostgrestClient("http://127.0.0.1:9");

/** The window's gateway client, as `usePostgrest` answers it in page tests. */
export function usePostgrestForTest(): PostgrestClient {
  return current;
}

/**
 * Starts the fake gateway for the test file, points the window's client at it and forgets the
 * recorded requests after each test. The gateway is there once the file's tests run.
 */
export function setUpPageGateway(): { readonly gateway: FakeGateway } {
  const holder = {} as { gateway: FakeGateway };
  beforeAll(async () => {
    holder.gateway = await startFakeGateway();
    current = new PostgrestClient(holder.gateway.url, { headers: { Authorization: "Bearer test-token" } });
  });
  afterAll(() => holder.gateway.close());
  afterEach(() => {
    holder.gateway.requests.length = 0;
  });
  return holder;
}
