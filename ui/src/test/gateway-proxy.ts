// A pass-through proxy on 127.0.0.1 in front of the real gateway, for tests that act at one
// moment of a page's traffic: a request can be held until the test lets it go, or wait until
// the test has done something else (another writer's write) before it goes on.
import http from "node:http";
import type { AddressInfo } from "node:net";

type Match = (method: string, url: string) => boolean;

export interface GatewayProxy {
  url: string;
  /** "METHOD /path?query" of every request, in arrival order. */
  requests: string[];
  /** Holds every request that `match` accepts until `release()`. */
  hold(match: Match): void;
  release(): void;
  /** Before the first request that `match` accepts goes on, runs `action` (once). */
  before(match: Match, action: () => Promise<unknown>): void;
  close(): Promise<void>;
}

export const settingsWrite: Match = (method, url) => method === "PATCH" && url.startsWith("/settings");
export const settingsRead: Match = (method, url) => method === "GET" && url.startsWith("/settings");

export async function startGatewayProxy(target: string): Promise<GatewayProxy> {
  let holding: Match | null = null;
  let held: Array<() => void> = [];
  let hook: { match: Match; action: () => Promise<unknown> } | null = null;

  // Through node:http rather than fetch, which a test may be watching.
  function forward(req: http.IncomingMessage, body: Buffer, res: http.ServerResponse) {
    return new Promise<void>((resolve, reject) => {
      const headers = { ...req.headers, host: new URL(target).host };
      const out = http.request(target + (req.url ?? "/"), { method: req.method, headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
        answer.on("end", () => resolve());
        answer.on("error", reject);
      });
      out.on("error", reject);
      out.end(body);
    });
  }

  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const method = req.method ?? "GET";
      const url = req.url ?? "/";
      proxy.requests.push(`${method} ${url}`);
      void (async () => {
        try {
          if (hook?.match(method, url)) {
            const { action } = hook;
            hook = null;
            await action();
          }
          if (holding?.(method, url)) await new Promise<void>((go) => held.push(go));
          await forward(req, Buffer.concat(chunks), res);
        } catch (e) {
          res.writeHead(502, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ message: `proxy: ${String(e)}` }));
        }
      })();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));

  const proxy: GatewayProxy = {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests: [],
    hold(match) {
      holding = match;
    },
    release() {
      holding = null;
      const go = held;
      held = [];
      go.forEach((g) => g());
    },
    before(match, action) {
      hook = { match, action };
    },
    close() {
      proxy.release();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return proxy;
}
