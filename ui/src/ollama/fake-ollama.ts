// A small Ollama stand-in on 127.0.0.1 for tests: fixed answers for version and tags, and pull
// streams written step by step, so a test decides what the client has seen when.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

/** One step of a pull stream: text to write as it stands, or a wait for the test's go-ahead. */
export type PullStep = string | (() => Promise<void>);

export interface FakeOllama {
  url: string;
  version: { status: number; body: string };
  tags: { status: number; body: string };
  pull: { status: number; steps: PullStep[]; end: boolean };
  /** Bodies of the pull requests received. */
  pullRequests: unknown[];
  /** Method and path of every request, in arrival order. */
  requests: string[];
  close(): Promise<void>;
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (c: string) => (text += c));
    req.on("end", () => resolve(text));
    req.on("error", reject);
  });
}

export function jsonLines(...objects: unknown[]): string {
  return objects.map((o) => JSON.stringify(o) + "\n").join("");
}

export async function startFakeOllama(): Promise<FakeOllama> {
  const open = new Set<ServerResponse>();
  const fake: FakeOllama = {
    url: "",
    version: { status: 200, body: JSON.stringify({ version: "0.9.0" }) },
    tags: { status: 200, body: JSON.stringify({ models: [] }) },
    pull: { status: 200, steps: [], end: true },
    pullRequests: [],
    requests: [],
    close: async () => {},
  };
  const server: Server = createServer(async (req, res) => {
    open.add(res);
    fake.requests.push(`${req.method} ${req.url}`);
    res.on("close", () => open.delete(res));
    const answer = (a: { status: number; body: string }) => {
      res.writeHead(a.status, { "Content-Type": "application/json" });
      res.end(a.body);
    };
    if (req.method === "GET" && req.url === "/api/version") return answer(fake.version);
    if (req.method === "GET" && req.url === "/api/tags") return answer(fake.tags);
    if (req.method === "POST" && req.url === "/api/pull") {
      fake.pullRequests.push(JSON.parse(await readBody(req)));
      res.writeHead(fake.pull.status, { "Content-Type": "application/x-ndjson" });
      for (const step of fake.pull.steps) {
        if (res.destroyed) return;
        if (typeof step === "string") res.write(step);
        else await step();
      }
      if (fake.pull.end) res.end();
      return;
    }
    res.writeHead(404).end("404 page not found");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  fake.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  fake.close = () =>
    new Promise<void>((resolve) => {
      for (const res of open) res.destroy();
      server.close(() => resolve());
    });
  return fake;
}

/** A loopback port that nothing listens on. */
export async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

/** A promise that a test resolves itself. */
export function gate(): { wait: () => Promise<void>; open: () => void } {
  let open!: () => void;
  const p = new Promise<void>((resolve) => (open = resolve));
  return { wait: () => p, open };
}
