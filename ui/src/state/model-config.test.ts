import { createStore } from "jotai";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import {
  computeModelStatus,
  DEFAULT_MODEL_CONFIG,
  NO_SETTINGS_ROW_MESSAGE,
  readApiKeysAtom,
  readModelConfigFromRow,
  saveModelConfigAtom,
  settingsRowAtom,
  type ModelConfig,
  type ModelStatus,
} from "./model-config";
import type { SettingsRow } from "./settings-row";
import { gatewayUrlAtom, tokenAtom } from "./token";

const ROW_ID = "00000000-0000-4000-8000-000000000001";

function configWith(model: string, keys: { assistantOpenai?: string } = {}): ModelConfig {
  const c = structuredClone(DEFAULT_MODEL_CONFIG);
  c.assistant.options.ollama.model = model;
  c.assistant.options.openai.api_key = keys.assistantOpenai ?? "";
  return c;
}

function storedRow(meta: Record<string, unknown>): SettingsRow {
  return {
    id: ROW_ID,
    ollama_url: "http://127.0.0.1:11434",
    ollama_model: null,
    meta,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
  };
}

describe("saveModelConfigAtom", () => {
  let gw: FakeGateway;
  const writes = () => gw.requests.filter((r) => r.method === "PATCH").map((r) => r.body as Record<string, unknown>);
  let bridge: FakeBridge;
  let keychain: Map<string, string>;

  beforeEach(async () => {
    gw = await startFakeGateway({ settings: [{ ...storedRow({ advanced: { developer_mode: true } }) }] });
    keychain = new Map();
    bridge = installFakeBridge({
      services: {
        "keychain.get": ({ entry }) => keychain.get(entry as string) ?? "",
        "keychain.set": ({ entry, key }) => void keychain.set(entry as string, key as string),
      },
    });
  });
  afterEach(async () => {
    gw.release();
    await gw.close();
  });

  // A window that has loaded the row and read the keychain, as the pages do before they save.
  async function windowStore(withRow = true) {
    const store = createStore();
    store.set(gatewayUrlAtom, gw.url);
    store.set(tokenAtom, "window-token");
    if (withRow) {
      store.set(settingsRowAtom, storedRow({}));
      await store.set(readApiKeysAtom);
    }
    return store;
  }

  it("coalesces saves made during a write into one write of the newest configuration", async () => {
    const store = await windowStore();
    gw.hold = "PATCH settings";
    const first = store.set(saveModelConfigAtom, configWith("first"));
    await gw.arrived("PATCH settings", 1);
    const settled: string[] = [];
    const queued = ["second", "third", "fourth"].map((m) =>
      store.set(saveModelConfigAtom, configWith(m)).then((v) => {
        settled.push(m);
        return v;
      }),
    );
    gw.release();
    await expect(first).resolves.toBe(true);
    await expect(Promise.all(queued)).resolves.toEqual([true, true, true]);

    expect(writes().map((w) => (w.meta as any).models.assistant.options.ollama.model)).toEqual(["first", "fourth"]);
    expect(settled).toEqual(["second", "third", "fourth"]);
    expect(store.get(settingsRowAtom)?.meta).toMatchObject({ ollama_assistant_model: "fourth" });
    expect(gw.requests.every((r) => r.headers.authorization === "Bearer window-token")).toBe(true);
  });

  it("writes only its own members, keeps the keys out of the row and puts them in the keychain", async () => {
    const store = await windowStore();
    const c = configWith("qwen3:8b", { assistantOpenai: "sk-secret" });
    c.embedding.selected = "openai";
    c.embedding.options.ollama.url = "http://127.0.0.1:1";
    await store.set(saveModelConfigAtom, c);

    expect(writes()).toHaveLength(1);
    const body = writes()[0]!;
    expect(Object.keys(body).sort()).toEqual(["meta", "ollama_url"]);
    expect(body.ollama_url).toBe("http://127.0.0.1:11434");
    const meta = body.meta as Record<string, any>;
    expect(meta.advanced).toEqual({ developer_mode: true });
    expect(meta.ai_provider).toBe("ollama");
    expect(meta.ollama_assistant_model).toBe("qwen3:8b");
    expect("ollama_embeddings_model" in meta).toBe(false);
    expect(meta.models.assistant.options.openai.api_key).toBe("");
    expect(JSON.stringify(body)).not.toContain("sk-secret");
    // Only the key that changed is written.
    expect(bridge.serviceCalls("keychain.set")).toEqual([{ entry: "assistant-openai", key: "sk-secret" }]);
  });

  const LOCKED = "The keychain is locked: unlock it and try again (the API key could not be read).";
  it.each<{
    name: string;
    stored: Record<string, string | Error>;
    failWrite?: string;
    edit: (c: ModelConfig) => void;
    sets: Array<{ entry: string; key: string }>;
    rejects?: string;
  }>([
    {
      name: "a key read and changed is written",
      stored: {},
      edit: (c) => ((c.assistant.selected = "openai"), (c.assistant.options.openai.api_key = "sk-new")),
      sets: [{ entry: "assistant-openai", key: "sk-new" }],
    },
    {
      name: "a key read and emptied is deleted",
      stored: { "embedding-openai": "sk-old" },
      edit: () => {},
      sets: [{ entry: "embedding-openai", key: "" }],
    },
    {
      name: "a key that could not be read and is not needed is left alone",
      stored: { "assistant-openai": new Error(LOCKED), "embedding-openai": new Error(LOCKED) },
      edit: () => {},
      sets: [],
    },
    {
      name: "a key that could not be read and is needed fails with the keyring's message",
      stored: { "assistant-anthropic": new Error(LOCKED) },
      edit: (c) => ((c.assistant.selected = "anthropic"), (c.assistant.options.anthropic.api_key = "sk-ant-typed")),
      sets: [],
      rejects: LOCKED,
    },
    {
      name: "a key that cannot be stored fails with the keyring's message",
      stored: {},
      failWrite: "The keychain is not available: no Secret Service runs on the session bus, so the API key could not be stored.",
      edit: (c) => (c.embedding.options.openai.api_key = "sk-e"),
      sets: [{ entry: "embedding-openai", key: "sk-e" }],
      rejects: "The keychain is not available: no Secret Service runs on the session bus, so the API key could not be stored.",
    },
  ])("$name", async ({ stored, failWrite, edit, sets, rejects }) => {
    bridge.services["keychain.get"] = ({ entry }) => {
      const k = stored[entry as string];
      if (k instanceof Error) throw k.message;
      return k ?? "";
    };
    bridge.services["keychain.set"] = () => {
      if (failWrite) throw failWrite;
    };
    const store = await windowStore();
    const c = configWith("qwen3:8b");
    edit(c);
    const saved = store.set(saveModelConfigAtom, c);
    if (rejects) await expect(saved).rejects.toThrow(rejects);
    else await expect(saved).resolves.toBe(true);
    expect(bridge.serviceCalls("keychain.set")).toEqual(sets);
    // The row is written either way; only the keys wait for the keychain.
    expect(writes()).toHaveLength(1);
  });

  it("rejects a failed pass with the gateway's message and still runs the next pass", async () => {
    const store = await windowStore();
    gw.hold = "PATCH settings";
    gw.failOnce["PATCH settings"] = 'invalid input syntax for type json';
    const failing = store.set(saveModelConfigAtom, configWith("a"));
    await gw.arrived("PATCH settings", 1);
    const next = store.set(saveModelConfigAtom, configWith("b"));
    gw.release();
    await expect(failing).rejects.toThrow("invalid input syntax for type json");
    await expect(next).resolves.toBe(true);
    expect(writes()).toHaveLength(2);
  });

  it("fails without a loaded settings row, and writes nothing", async () => {
    const store = await windowStore(false);
    await expect(store.set(saveModelConfigAtom, configWith("a"))).rejects.toThrow(NO_SETTINGS_ROW_MESSAGE);
    expect(writes()).toHaveLength(0);
    expect(bridge.service).not.toHaveBeenCalled();
  });
});

describe("readModelConfigFromRow", () => {
  const d = DEFAULT_MODEL_CONFIG;
  it.each<[string, Record<string, unknown> | null, (c: ModelConfig) => unknown, unknown]>([
    ["no row", null, (c) => c.assistant.options.ollama.model, d.assistant.options.ollama.model],
    ["no models", {}, (c) => c.embedding.selected, "ollama"],
    ["models not an object", { models: "x" }, (c) => c.assistant.options.openai.model, "gpt-4o-mini"],
    ["stored member", { models: { assistant: { options: { ollama: { model: "llama3" } } } } }, (c) => c.assistant.options.ollama.model, "llama3"],
    ["empty member", { models: { assistant: { options: { ollama: { model: "" } } } } }, (c) => c.assistant.options.ollama.model, "qwen3:8b"],
    ["stored selection", { models: { assistant: { selected: "anthropic" }, embedding: { selected: "openai" } } }, (c) => [c.assistant.selected, c.embedding.selected], ["anthropic", "openai"]],
    ["unknown selection", { models: { embedding: { selected: "anthropic" } } }, (c) => c.embedding.selected, "ollama"],
    ["stored url", { models: { embedding: { options: { ollama: { url: "http://10.0.0.2:11434" } } } } }, (c) => c.embedding.options.ollama.url, "http://10.0.0.2:11434"],
    ["key in the row is ignored", { models: { assistant: { options: { openai: { api_key: "row-key" } } } } }, (c) => c.assistant.options.openai.api_key, "from-keychain"],
    ["anthropic key", {}, (c) => c.assistant.options.anthropic.api_key, ""],
  ])("%s", (_name, meta, pick, expected) => {
    const c = readModelConfigFromRow(meta === null ? null : { meta }, { "assistant-openai": "from-keychain" });
    expect(pick(c)).toEqual(expected);
  });
});

describe("computeModelStatus", () => {
  interface Case {
    name: string;
    meta: Record<string, unknown>;
    ollama: { installed: boolean; running: boolean } | "fails";
    present?: string[];
    keys?: Record<string, string>;
    expected: ModelStatus;
    asked?: string[];
  }
  const both = ["qwen3:8b", "nomic-embed-text"];
  const cases: Case[] = [
    { name: "no models, Ollama unreachable", meta: {}, ollama: { installed: false, running: false }, expected: "ollama_not_installed" },
    { name: "no models, Ollama stopped", meta: {}, ollama: { installed: true, running: false }, expected: "ollama_not_running" },
    { name: "no models, one default model missing", meta: {}, ollama: { installed: true, running: true }, present: ["qwen3:8b"], expected: "model_missing", asked: both },
    { name: "no models, all there", meta: {}, ollama: { installed: true, running: true }, present: both, expected: "ok", asked: both },
    {
      name: "OpenAI assistant without a key, Ollama embedding present",
      meta: { models: { assistant: { selected: "openai" }, embedding: { selected: "ollama" } } },
      ollama: { installed: true, running: true },
      present: both,
      keys: { "assistant-openai": "  " },
      expected: "api_key_missing",
    },
    {
      name: "hosted both, keys set: Ollama is not asked",
      meta: { models: { assistant: { selected: "anthropic" }, embedding: { selected: "openai" } } },
      ollama: "fails",
      keys: { "assistant-anthropic": "a", "embedding-openai": "e" },
      expected: "ok",
      asked: [],
    },
    {
      name: "own Ollama models",
      meta: { models: { assistant: { options: { ollama: { model: "llama3" } } }, embedding: { selected: "openai" } } },
      ollama: { installed: true, running: true },
      present: ["llama3"],
      keys: { "embedding-openai": "e" },
      expected: "ok",
      asked: ["llama3"],
    },
    {
      name: "older form: provider and models.ollama",
      meta: { model_config: { assistant: { provider: "ollama", models: { ollama: "mistral" } }, embedding: { provider: "ollama" } } },
      ollama: { installed: true, running: true },
      present: ["mistral"],
      expected: "model_missing",
      asked: ["mistral", "nomic-embed-text"],
    },
  ];

  it.each(cases)("$name", async (c) => {
    const asked: string[] = [];
    installFakeBridge({
      commands: {
        check_ollama_installed: () => {
          if (c.ollama === "fails") throw "Failed to reach Ollama";
          return c.ollama;
        },
        ollama_model_exists: ({ model }) => {
          asked.push(model as string);
          return (c.present ?? []).includes(model as string);
        },
      },
      services: { "keychain.get": ({ entry }) => c.keys?.[entry as string] ?? "" },
    });
    expect(await computeModelStatus({ meta: c.meta })).toBe(c.expected);
    if (c.asked) expect(asked.sort()).toEqual([...c.asked].sort());
  });
});
