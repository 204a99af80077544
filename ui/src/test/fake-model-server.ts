// A stand-in for the model services on 127.0.0.1, speaking their real wire formats: Ollama's
// /api/chat (a JSON answer, or JSON lines when streaming), OpenAI's chat completions and
// Anthropic's messages (a JSON answer, or server-sent events). The Ollama one also answers
// version and tags with fixed answers, and writes pull streams step by step, so a test decides
// what the client has seen when.
import http from "node:http";
import type { AddressInfo } from "node:net";

export type Wire = "ollama" | "openai" | "anthropic";

/** What the one-shot expansion call gets back. */
export type ExpansionReply =
  | { kind: "tool"; name?: string; args: unknown }
  | { kind: "text"; text: string }
  | { kind: "fail" };

/** How the streamed answer goes. */
export type AnswerReply =
  | { kind: "ok"; pieces: string[] }
  | { kind: "break"; pieces: string[] }
  | { kind: "fail" };

/** One step of a pull stream: text to write as it stands, or a wait for the test's go-ahead. */
export type PullStep = string | (() => Promise<void>);

export interface FakeModelServer {
  url: string;
  /** Requests in arrival order. */
  requests: Array<{ method: string; path: string; body: Record<string, unknown>; headers: http.IncomingHttpHeaders }>;
  /** The bodies of the requests to one path, in arrival order. */
  bodies(path: string): Array<Record<string, unknown>>;
  expansion: ExpansionReply;
  answer: AnswerReply;
  /** Ollama's own endpoints. */
  version: { status: number; body: string };
  tags: { status: number; body: string };
  pull: { status: number; steps: PullStep[]; end: boolean };
  close(): Promise<void>;
}

export type FakeOllama = FakeModelServer;

export async function startFakeModelServer(wire: Wire): Promise<FakeModelServer> {
  const state: FakeModelServer = {
    url: "",
    requests: [],
    bodies: (path) => state.requests.filter((r) => r.path === path).map((r) => r.body),
    expansion: { kind: "text", text: "" },
    answer: { kind: "ok", pieces: [] },
    version: { status: 200, body: JSON.stringify({ version: "0.9.0" }) },
    tags: { status: 200, body: JSON.stringify({ models: [] }) },
    pull: { status: 200, steps: [], end: true },
    close: async () => {},
  };
  const server = http.createServer((req, res) => {
    let raw = "";
    req.setEncoding("utf8");
    req.on("data", (c: string) => (raw += c));
    req.on("end", () => {
      const body = raw ? (JSON.parse(raw) as Record<string, unknown>) : {};
      const [method, path] = [req.method ?? "GET", req.url ?? ""];
      state.requests.push({ method, path, body, headers: req.headers });
      if (wire === "ollama" && path !== "/api/chat") return ollamaOwn(state, method, path, res);
      if (body.stream === true) streamAnswer(wire, state.answer, res);
      else answerOnce(wire, state.expansion, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  state.url = `http://127.0.0.1:${port}`;
  state.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return state;
}

export function startFakeOllama(): Promise<FakeOllama> {
  return startFakeModelServer("ollama");
}

async function ollamaOwn(state: FakeModelServer, method: string, path: string, res: http.ServerResponse) {
  const answer = (a: { status: number; body: string }) => {
    res.writeHead(a.status, { "Content-Type": "application/json" });
    res.end(a.body);
  };
  if (method === "GET" && path === "/api/version") return answer(state.version);
  if (method === "GET" && path === "/api/tags") return answer(state.tags);
  if (method === "POST" && path === "/api/pull") {
    res.writeHead(state.pull.status, { "Content-Type": "application/x-ndjson" });
    for (const step of state.pull.steps) {
      if (res.destroyed) return;
      if (typeof step === "string") res.write(step);
      else await step();
    }
    if (state.pull.end) res.end();
    return;
  }
  res.writeHead(404).end("404 page not found");
}

export function jsonLines(...objects: unknown[]): string {
  return objects.map((o) => JSON.stringify(o) + "\n").join("");
}

function fail(res: http.ServerResponse) {
  res.writeHead(500, { "content-type": "application/json" });
  res.end(JSON.stringify({ error: { message: "model service down", type: "server_error" } }));
}

function answerOnce(wire: Wire, reply: ExpansionReply, res: http.ServerResponse) {
  if (reply.kind === "fail") return fail(res);
  const text = reply.kind === "text" ? reply.text : "";
  const call = reply.kind === "tool" ? { name: reply.name ?? "extractQueries", args: reply.args } : null;
  let out: unknown;
  if (wire === "ollama") {
    out = {
      model: "m",
      created_at: new Date().toISOString(),
      message: {
        role: "assistant",
        content: text,
        ...(call ? { tool_calls: [{ function: { name: call.name, arguments: call.args } }] } : {}),
      },
      done: true,
      done_reason: "stop",
      prompt_eval_count: 1,
      eval_count: 1,
    };
  } else if (wire === "openai") {
    out = {
      id: "chatcmpl-1",
      object: "chat.completion",
      created: 1,
      model: "m",
      choices: [
        {
          index: 0,
          message: {
            role: "assistant",
            content: call ? null : text,
            ...(call
              ? {
                  tool_calls: [
                    { id: "call_1", type: "function", function: { name: call.name, arguments: JSON.stringify(call.args) } },
                  ],
                }
              : {}),
          },
          finish_reason: call ? "tool_calls" : "stop",
        },
      ],
      usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
    };
  } else {
    out = {
      id: "msg_1",
      type: "message",
      role: "assistant",
      model: "m",
      content: call
        ? [{ type: "tool_use", id: "toolu_1", name: call.name, input: call.args }]
        : text
          ? [{ type: "text", text }]
          : [],
      stop_reason: call ? "tool_use" : "end_turn",
      stop_sequence: null,
      usage: { input_tokens: 1, output_tokens: 1 },
    };
  }
  res.writeHead(200, { "content-type": "application/json" });
  res.end(JSON.stringify(out));
}

function streamAnswer(wire: Wire, reply: AnswerReply, res: http.ServerResponse) {
  if (reply.kind === "fail") return fail(res);
  const sse = wire !== "ollama";
  res.writeHead(200, { "content-type": sse ? "text/event-stream" : "application/x-ndjson" });
  const event = (name: string | null, data: unknown) =>
    res.write(sse ? `${name ? `event: ${name}\n` : ""}data: ${JSON.stringify(data)}\n\n` : `${JSON.stringify(data)}\n`);

  if (wire === "anthropic") {
    event("message_start", {
      type: "message_start",
      message: { id: "msg_1", type: "message", role: "assistant", model: "m", content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 1, output_tokens: 0 } },
    });
    event("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
  }
  for (const piece of reply.pieces) {
    if (wire === "ollama") {
      event(null, { model: "m", created_at: new Date().toISOString(), message: { role: "assistant", content: piece }, done: false });
    } else if (wire === "openai") {
      event(null, { id: "c1", object: "chat.completion.chunk", created: 1, model: "m", choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] });
    } else {
      event("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: piece } });
    }
  }
  if (reply.kind === "break") {
    // The connection drops in the middle of the answer, once what came before is out.
    res.write("", () => setTimeout(() => res.socket?.destroy(), 20));
    return;
  }
  if (wire === "ollama") {
    event(null, { model: "m", created_at: new Date().toISOString(), message: { role: "assistant", content: "" }, done: true, done_reason: "stop", prompt_eval_count: 1, eval_count: 1 });
  } else if (wire === "openai") {
    event(null, { id: "c1", object: "chat.completion.chunk", created: 1, model: "m", choices: [{ index: 0, delta: {}, finish_reason: "stop" }] });
    res.write("data: [DONE]\n\n");
  } else {
    event("content_block_stop", { type: "content_block_stop", index: 0 });
    event("message_delta", { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 1 } });
    event("message_stop", { type: "message_stop" });
  }
  res.end();
}

/** A promise that a test resolves itself. */
export function gate(): { wait: () => Promise<void>; open: () => void } {
  let open!: () => void;
  const p = new Promise<void>((resolve) => (open = resolve));
  return { wait: () => p, open };
}
