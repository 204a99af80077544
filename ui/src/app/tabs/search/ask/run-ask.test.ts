// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createAssistantModel, type ChatMessage } from "@/models/llm";
import type { AssistantChoice } from "@/models/llm";
import { startFakeModelServer, type FakeModelServer, type Wire } from "@/test/fake-model-server";
import type { SearchResult } from "@/lib/search-result";
import { expandQueries, queriesFromReply } from "./expansion";
import { runAsk, type AskDeps } from "./run-ask";
import { hit } from "@/test/rows";

const Q = "where is my bike";

describe("queriesFromReply", () => {
  const call = (input: unknown, extra: Partial<{ toolName: string; invalid: boolean }> = {}) => ({
    text: "",
    toolCalls: [{ toolName: "extractQueries", input, invalid: false, ...extra }],
  });
  it.each([
    ["a tool call", call({ queries: ["a", "b"] }), ["a", "b"]],
    ["an empty tool list", call({ queries: [] }), [Q]],
    ["arguments outside the schema", call({ queries: [1, 2] }), [Q]],
    ["an invalid call", call({ queries: ["a"] }, { invalid: true }), [Q]],
    [
      "the text form",
      { text: 'Sure: {"name": "extractQueries", "arguments": {"queries": ["a", "b"]}} done', toolCalls: [] },
      ["a", "b"],
    ],
    ["the text form with no queries", { text: '{"name": "extractQueries", "arguments": {"queries": []}}', toolCalls: [] }, [Q]],
    ["the bare form of the examples", { text: '{"queries": ["a", "b"]}', toolCalls: [] }, [Q]],
    ["text that is not JSON", { text: "{ not json }", toolCalls: [] }, [Q]],
    ["blank text", { text: "  \n", toolCalls: [] }, [Q]],
    [
      "another tool first, then the text form",
      { text: '{"name": "extractQueries", "arguments": {"queries": ["t"]}}', toolCalls: [{ toolName: "other", input: {}, invalid: true }] },
      ["t"],
    ],
  ])("%s", (_name, reply, want) => {
    expect(queriesFromReply(reply, Q)).toEqual(want);
  });
});

const wires: Wire[] = ["ollama", "openai", "anthropic"];

describe.each(wires)("Ask against a fake %s server", (wire) => {
  let server: FakeModelServer;
  let searches: Array<[string, number]>;
  let deps: AskDeps;
  const index: Record<string, SearchResult[]> = {
    "bike OR shed": [hit("i-shed", 0.3, "The bike is in the shed"), hit("i-lock", 0.1, "Lock code 1234")],
    "bicycle OR parking": [hit("i-lock", 0.2, "Lock code 1234 (again)")],
  };

  beforeEach(async () => {
    server = await startFakeModelServer(wire);
    searches = [];
    const choice: AssistantChoice = { provider: wire, model: "test-model", ollamaApiUrl: `${server.url}/api` };
    deps = {
      model: createAssistantModel(choice, "", { openaiBaseUrl: `${server.url}/v1`, anthropicBaseUrl: `${server.url}/v1` }),
      modelName: "test-model",
      search: async (query, limit) => {
        searches.push([query, limit]);
        if (query === "broken") throw new Error("search failed");
        return index[query] ?? [];
      },
    };
  });
  afterEach(() => server.close());

  async function ask(history: ChatMessage[] = [{ role: "user", content: Q }]) {
    const seen = { sources: [] as string[], pieces: [] as string[], error: null as string | null };
    await runAsk(Q, history, deps, {
      sources: (ids) => (seen.sources = ids),
      piece: (p) => seen.pieces.push(p),
      failed: (text) => (seen.error = text),
    });
    return seen;
  }

  it("expands through the tool, searches each query, cites the merged sources and streams the answer", async () => {
    server.expansion = { kind: "tool", args: { queries: ["bike  shed", "broken", "bicycle parking"] } };
    server.answer = { kind: "ok", pieces: ["<answer>In the shed", ' <source id="0"/>', ".</answer>"] };

    const seen = await ask();

    expect(searches).toEqual([["bike OR shed", 10], ["broken", 10], ["bicycle OR parking", 10]]);
    expect(seen.sources).toEqual(["i-shed", "i-lock"]);
    expect(seen.pieces.join("")).toBe('<answer>In the shed <source id="0"/>.</answer>');
    expect(seen.error).toBeNull();

    // One expansion step, then the stream: two requests in all.
    expect(server.requests).toHaveLength(2);
    const [expansion, answer] = server.requests;
    expect(expansion!.body.temperature ?? (expansion!.body.options as { temperature?: number })?.temperature).toBe(0.5);
    expect(JSON.stringify(expansion!.body.tools)).toContain("Extract search queries from the generated text");
    const sent = JSON.stringify(answer!.body.messages);
    expect(sent).toContain("The bike is in the shed");
    expect(sent).toContain("Lock code 1234 (again)"); // the later hit's data
    expect(answer!.body.temperature ?? (answer!.body.options as { temperature?: number } | undefined)?.temperature).toBeUndefined();
  });

  it("a failing expansion asks with the question alone", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "ok", pieces: ["I don't know."] };
    const seen = await ask();
    expect(searches).toEqual([["where OR is OR my OR bike", 10]]);
    expect(seen.sources).toEqual([]);
    expect(seen.pieces).toEqual(["I don't know."]);
  });

  it("the text form of the tool call gives its queries", async () => {
    server.expansion = { kind: "text", text: '{"name": "extractQueries", "arguments": {"queries": ["bike shed"]}}' };
    server.answer = { kind: "ok", pieces: ["x"] };
    await ask();
    expect(searches).toEqual([["bike OR shed", 10]]);
  });

  it("a stream that breaks off keeps what came and reports the fixed error", async () => {
    server.expansion = { kind: "tool", args: { queries: [] } };
    server.answer = { kind: "break", pieces: ["Partly ", "there"] };
    const seen = await ask();
    expect(searches).toEqual([["where OR is OR my OR bike", 10]]);
    expect(seen.pieces.join("")).toBe("Partly there");
    expect(seen.error).toBe(
      "Failed to connect to Ollama. Make sure Ollama is running with the test-model model installed.",
    );
  });

  it("a stream that fails at once gives no piece and the fixed error", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "fail" };
    const seen = await ask();
    expect(seen.pieces).toEqual([]);
    expect(seen.error).toMatch(/^Failed to connect to Ollama\./);
  });

  it("sends the history before the answer prompt", async () => {
    server.expansion = { kind: "fail" };
    server.answer = { kind: "ok", pieces: ["ok"] };
    await ask([
      { role: "user", content: "earlier question" },
      { role: "assistant", content: "earlier answer" },
      { role: "user", content: Q },
    ]);
    // Each wire has its own message shape: flatten to one role and text per part.
    const messages = server.requests[1]!.body.messages as Array<{ role: string; content: unknown }>;
    const parts = messages.flatMap((m) =>
      typeof m.content === "string"
        ? [`${m.role}:${m.content}`]
        : (m.content as Array<{ text?: string }>).map((c) => `${m.role}:${c.text ?? ""}`),
    );
    expect(parts.map((t) => t.slice(0, 30))).toEqual([
      "user:earlier question",
      "assistant:earlier answer",
      `user:${Q}`,
      "user:# ROLE & OBJECTIVE\nYou are a".slice(0, 30),
    ]);
  });
});

describe("expandQueries", () => {
  it("a model that cannot be reached gives the question alone", async () => {
    const model = createAssistantModel({ provider: "ollama", model: "m", ollamaApiUrl: "http://127.0.0.1:9/api" }, "");
    expect(await expandQueries(model, Q)).toEqual([Q]);
  });
});
