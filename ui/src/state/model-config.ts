// The assistant and embedding model choice of a window, its queued save into the settings row
// (API keys in the keychain, never in the row) and the model status on the gear.
import { atom, useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { GatewayError, type GatewayClient } from "@/gateway/client";
import type { AssistantChoice, AssistantProvider } from "@/models/llm";
import { DEFAULT_OLLAMA_URL } from "@/ollama/client";
import { invoke } from "@/shell/commands";
import { getKey, setKey, type KeychainEntry } from "@/shell/keychain";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY, updateSettingsRow, type SettingsRow } from "./settings-row";
import { postgrestClientAtom } from "./token";
import { useGatewayQuery } from "./use-gateway-query";

export type { KeychainEntry } from "@/shell/keychain";
export type { SettingsRow } from "./settings-row";

export type { AssistantChoice, AssistantProvider };
export type EmbeddingProvider = "ollama" | "openai";

export interface OllamaOptions {
  url: string;
  model: string;
}
export interface HostedOptions {
  api_key: string;
  model: string;
}

export interface ModelConfig {
  assistant: {
    selected: AssistantProvider;
    options: { ollama: OllamaOptions; openai: HostedOptions; anthropic: HostedOptions };
  };
  embedding: {
    selected: EmbeddingProvider;
    options: { ollama: OllamaOptions; openai: HostedOptions };
  };
}

export type ModelStatus =
  | "unknown"
  | "checking"
  | "ok"
  | "ollama_not_installed"
  | "ollama_not_running"
  | "model_missing"
  | "api_key_missing";

export const DEFAULT_ASSISTANT_OLLAMA_MODEL = "qwen3:8b";
export const DEFAULT_EMBEDDING_OLLAMA_MODEL = "nomic-embed-text";

export const DEFAULT_MODEL_CONFIG: ModelConfig = {
  assistant: {
    selected: "ollama",
    options: {
      ollama: { url: DEFAULT_OLLAMA_URL, model: DEFAULT_ASSISTANT_OLLAMA_MODEL },
      openai: { api_key: "", model: "gpt-4o-mini" },
      anthropic: { api_key: "", model: "claude-3-5-sonnet-20241022" },
    },
  },
  embedding: {
    selected: "ollama",
    options: {
      ollama: { url: DEFAULT_OLLAMA_URL, model: DEFAULT_EMBEDDING_OLLAMA_MODEL },
      openai: { api_key: "", model: "text-embedding-3-small" },
    },
  },
};

/** The keychain entry of each hosted provider's key. */
export const KEYCHAIN_ENTRIES = {
  assistantOpenai: "assistant-openai",
  assistantAnthropic: "assistant-anthropic",
  embeddingOpenai: "embedding-openai",
} as const satisfies Record<string, KeychainEntry>;

/** API keys as read from the keychain ("" for an entry that is not there); an entry that could not be read is absent. */
export type ApiKeys = Partial<Record<KeychainEntry, string>>;

/**
 * A keychain entry as this window last read or wrote it: its key ("" when there is none), or the
 * keyring's message when it could not be read. A key that could not be read is unknown, not empty.
 */
export type KeyRead = { key: string } | { failed: string };
export type KeychainKnowledge = Partial<Record<KeychainEntry, KeyRead>>;

/** What a keychain read or write failed with: the keyring's own message. */
export class KeychainError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "KeychainError";
  }
}

export const KEY_NOT_READ_MESSAGE = "The API key has not been read from the keychain, so it was not saved.";

/** The hover title of the gear for a status that needs the user. */
export const MODEL_STATUS_MESSAGES: Partial<Record<ModelStatus, string>> = {
  ollama_not_installed: "Ollama is not installed. Please install Ollama to use AI features.",
  ollama_not_running: "Ollama is not running. Please start Ollama to use AI features.",
  model_missing: "Required AI models are missing. Download them in Settings.",
  api_key_missing: "API key is missing. Please configure your API key in Settings.",
};

export const modelStatusAtom = atom<ModelStatus>("unknown");
export const settingsRowAtom = atom<SettingsRow | null>(null);
export const modelConfigAtom = atom<ModelConfig>(DEFAULT_MODEL_CONFIG);
/** The keychain as this window knows it: a save writes only the entries known here. */
export const keychainAtom = atom<KeychainKnowledge>({});
const keychainReadingAtom = atom<Promise<unknown> | null>(null);

// --- reading -----------------------------------------------------------------------------------

type Json = Record<string, unknown>;

function obj(v: unknown): Json | undefined {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : undefined;
}

function text(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

function pick<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(v as T) ? (v as T) : fallback;
}

const ENTRIES: readonly KeychainEntry[] = Object.values(KEYCHAIN_ENTRIES);

function messageOf(e: unknown): string {
  return (e instanceof Error ? e.message : typeof e === "string" ? e : "") || "The keychain could not be read.";
}

/** The three entries of the keychain, each read or with the keyring's message. */
export async function readKeychain(): Promise<KeychainKnowledge> {
  const reads = await Promise.all(
    ENTRIES.map((e) => getKey(e).then((key): KeyRead => ({ key: key ?? "" }), (err: unknown): KeyRead => ({ failed: messageOf(err) }))),
  );
  return Object.fromEntries(ENTRIES.map((e, i) => [e, reads[i]!]));
}

/** The keys among `known` that were read. */
export function keysRead(known: KeychainKnowledge): ApiKeys {
  const keys: ApiKeys = {};
  for (const e of ENTRIES) {
    const k = known[e];
    if (k && "key" in k) keys[e] = k.key;
  }
  return keys;
}

/** Reads the keychain into this window's `keychainAtom`; answers the keys that could be read. */
export const readApiKeysAtom = atom(null, (_get, set): Promise<ApiKeys> => {
  const reading = readKeychain().then((known) => {
    set(keychainAtom, known);
    return keysRead(known);
  });
  set(keychainReadingAtom, reading);
  return reading;
});

/**
 * The configuration stored in a settings row's `meta.models`: every member present and
 * non-empty there, the defaults for the rest, the API keys from `keys`.
 */
export function readModelConfigFromRow(row: Pick<SettingsRow, "meta"> | null | undefined, keys: ApiKeys): ModelConfig {
  const d = DEFAULT_MODEL_CONFIG;
  const m = obj(obj(row?.meta)?.models);
  const a = obj(m?.assistant);
  const ao = obj(a?.options);
  const e = obj(m?.embedding);
  const eo = obj(e?.options);
  const member = (block: Json | undefined, option: string, name: string, fallback: string) =>
    text(obj(block?.[option])?.[name]) ?? fallback;
  return {
    assistant: {
      selected: pick(a?.selected, ["ollama", "openai", "anthropic"] as const, d.assistant.selected),
      options: {
        ollama: {
          url: member(ao, "ollama", "url", d.assistant.options.ollama.url),
          model: member(ao, "ollama", "model", d.assistant.options.ollama.model),
        },
        openai: {
          api_key: keys[KEYCHAIN_ENTRIES.assistantOpenai] ?? "",
          model: member(ao, "openai", "model", d.assistant.options.openai.model),
        },
        anthropic: {
          api_key: keys[KEYCHAIN_ENTRIES.assistantAnthropic] ?? "",
          model: member(ao, "anthropic", "model", d.assistant.options.anthropic.model),
        },
      },
    },
    embedding: {
      selected: pick(e?.selected, ["ollama", "openai"] as const, d.embedding.selected),
      options: {
        ollama: {
          url: member(eo, "ollama", "url", d.embedding.options.ollama.url),
          model: member(eo, "ollama", "model", d.embedding.options.ollama.model),
        },
        openai: {
          api_key: keys[KEYCHAIN_ENTRIES.embeddingOpenai] ?? "",
          model: member(eo, "openai", "model", d.embedding.options.openai.model),
        },
      },
    },
  };
}

/** The parts of the settings row that `assistantChoice` reads; anything else in it is passed over. */
export interface SettingsRowLike {
  ollama_url?: unknown;
  meta?: unknown;
}

function at(root: unknown, ...path: string[]): unknown {
  let cur: unknown = root;
  for (const key of path) cur = obj(cur)?.[key];
  return cur;
}

/**
 * Which assistant model Ask talks to, read from the settings row as it stands (current
 * `meta.models`, or the older `meta.model_config`), with the defaults for what is missing.
 */
export function assistantChoice(row: SettingsRowLike | null | undefined): AssistantChoice {
  const meta = obj(row?.meta);
  const config = obj(meta?.models) ?? obj(meta?.model_config);
  const block = obj(config?.assistant);

  const named = text(block?.selected) ?? text(block?.provider) ?? "ollama";
  const provider: AssistantProvider = named === "openai" || named === "anthropic" ? named : "ollama";

  const fallback = DEFAULT_MODEL_CONFIG.assistant.options[provider].model;
  const model =
    provider === "ollama"
      ? (text(at(block, "options", "ollama", "model")) ??
        text(at(block, "models", "ollama")) ??
        text(meta?.ollama_assistant_model) ??
        fallback)
      : (text(at(block, "options", provider, "model")) ?? text(at(block, "models", provider)) ?? fallback);

  const base =
    text(at(block, "options", "ollama", "url")) ??
    text(at(block, "credentials", "ollama_url")) ??
    text(row?.ollama_url) ??
    DEFAULT_OLLAMA_URL;
  const ollamaApiUrl = `${base.endsWith("/") ? base.slice(0, -1) : base}/api`;

  return { provider, model, ollamaApiUrl };
}

// --- older forms of the row ----------------------------------------------------------------------
// The Settings window also reads the two older forms of the settings row. Keys found in the
// keychain win over keys in an older row; the next save moves such a key into the keychain,
// and the row then loses it.

function record(v: unknown): Json {
  return obj(v) ?? {};
}

const ASSISTANT: readonly AssistantProvider[] = ["ollama", "openai", "anthropic"];
const EMBEDDING: readonly EmbeddingProvider[] = ["ollama", "openai"];
const D = DEFAULT_MODEL_CONFIG;

function fromModelConfigForm(mc: Json, keys: ApiKeys): ModelConfig {
  const a = record(mc.assistant);
  const e = record(mc.embedding);
  const aCred = record(a.credentials);
  const eCred = record(e.credentials);
  const aModels = record(a.models);
  const eModels = record(e.models);
  const aKey = text(aCred.api_key) ?? "";
  return {
    assistant: {
      selected: pick(a.provider, ASSISTANT, "ollama"),
      options: {
        ollama: {
          url: text(aCred.ollama_url) ?? DEFAULT_OLLAMA_URL,
          model: text(aModels.ollama) ?? text(a.model) ?? D.assistant.options.ollama.model,
        },
        openai: { api_key: keys["assistant-openai"] || aKey, model: text(aModels.openai) ?? D.assistant.options.openai.model },
        anthropic: {
          api_key: keys["assistant-anthropic"] || aKey,
          model: text(aModels.anthropic) ?? D.assistant.options.anthropic.model,
        },
      },
    },
    embedding: {
      selected: pick(e.provider, EMBEDDING, "ollama"),
      options: {
        ollama: {
          url: text(eCred.ollama_url) ?? DEFAULT_OLLAMA_URL,
          model: text(eModels.ollama) ?? text(e.model) ?? D.embedding.options.ollama.model,
        },
        openai: {
          api_key: keys["embedding-openai"] || (text(eCred.api_key) ?? ""),
          model: text(eModels.openai) ?? D.embedding.options.openai.model,
        },
      },
    },
  };
}

function fromOldestForm(row: SettingsRow, meta: Json, keys: ApiKeys): ModelConfig {
  const url = text(row.ollama_url) ?? DEFAULT_OLLAMA_URL;
  const openaiKey = text(record(meta.openai_config).api_key) ?? "";
  const anthropicKey = text(record(meta.anthropic_config).api_key) ?? "";
  return {
    assistant: {
      selected: pick(meta.ai_provider, ASSISTANT, "ollama"),
      options: {
        ollama: { url, model: text(meta.ollama_assistant_model) ?? D.assistant.options.ollama.model },
        openai: { api_key: keys["assistant-openai"] || openaiKey, model: D.assistant.options.openai.model },
        anthropic: { api_key: keys["assistant-anthropic"] || anthropicKey, model: D.assistant.options.anthropic.model },
      },
    },
    embedding: {
      selected: "ollama",
      options: {
        ollama: { url, model: text(meta.ollama_embeddings_model) ?? D.embedding.options.ollama.model },
        openai: { api_key: keys["embedding-openai"] || openaiKey, model: D.embedding.options.openai.model },
      },
    },
  };
}

/** The configuration that a settings row of any form holds, with the keychain's keys. */
export function readSettingsModelConfig(row: SettingsRow, keys: ApiKeys): ModelConfig {
  const meta = record(row.meta);
  if (obj(meta.models)) return readModelConfigFromRow(row, keys);
  if (obj(meta.model_config)) return fromModelConfigForm(record(meta.model_config), keys);
  return fromOldestForm(row, meta, keys);
}

const OLDER_KEY_PATHS = [
  ["model_config", "assistant", "credentials", "api_key"],
  ["model_config", "embedding", "credentials", "api_key"],
  ["openai_config", "api_key"],
  ["anthropic_config", "api_key"],
] as const;

/** Whether the row's older members still hold an API key in the clear. */
export function hasOlderKeys(meta: unknown): boolean {
  return OLDER_KEY_PATHS.some((path) => {
    let at: unknown = meta;
    for (const p of path) at = record(at)[p];
    return at !== undefined;
  });
}

/** The meta without the older members' API keys; everything else as it stands. */
export function withoutOlderKeys(meta: Json): Json {
  const copy = structuredClone(meta);
  for (const path of OLDER_KEY_PATHS) {
    let at: Json = copy;
    for (const p of path.slice(0, -1)) at = record(at[p]);
    delete at[path[path.length - 1]!];
  }
  return copy;
}

/**
 * Once the keychain holds the keys, the older members lose theirs; members that others wrote
 * meanwhile stay as stored.
 */
export async function removeOlderKeys(client: GatewayClient, id: string): Promise<void> {
  await updateSettingsRow(client, id, (stored) =>
    hasOlderKeys(stored.meta) ? { meta: withoutOlderKeys(record(stored.meta)) } : null,
  );
}

// --- writing -----------------------------------------------------------------------------------

/** The configuration as the row stores it: every API key left empty. */
export function withoutApiKeys(c: ModelConfig): ModelConfig {
  return {
    assistant: {
      selected: c.assistant.selected,
      options: {
        ollama: { ...c.assistant.options.ollama },
        openai: { ...c.assistant.options.openai, api_key: "" },
        anthropic: { ...c.assistant.options.anthropic, api_key: "" },
      },
    },
    embedding: {
      selected: c.embedding.selected,
      options: {
        ollama: { ...c.embedding.options.ollama },
        openai: { ...c.embedding.options.openai, api_key: "" },
      },
    },
  };
}

/** The Ollama address that the native model commands are to use for this configuration. */
export function ollamaUrlFor(c: ModelConfig): string {
  if (c.assistant.selected === "ollama") return c.assistant.options.ollama.url;
  if (c.embedding.selected === "ollama") return c.embedding.options.ollama.url;
  return DEFAULT_OLLAMA_URL;
}

export const NO_SETTINGS_ROW_MESSAGE = "No settings row is loaded, so the model configuration cannot be saved.";

export const SETTINGS_ROW_GONE_MESSAGE = "The settings row is no longer stored, so the model configuration cannot be saved.";

/**
 * Writes `config` into the settings row `id`: `ollama_url` and the configuration's own members
 * of `meta`; every other member stays as stored at the moment of the write.
 */
export async function writeModelConfig(client: GatewayClient, id: string, config: ModelConfig): Promise<SettingsRow> {
  const row = await updateSettingsRow(client, id, (stored) => {
    const meta: Json = { ...(obj(stored.meta) ?? {}) };
    meta.models = withoutApiKeys(config);
    meta.ai_provider = config.assistant.selected;
    if (config.assistant.selected === "ollama") meta.ollama_assistant_model = config.assistant.options.ollama.model;
    else delete meta.ollama_assistant_model;
    if (config.embedding.selected === "ollama") meta.ollama_embeddings_model = config.embedding.options.ollama.model;
    else delete meta.ollama_embeddings_model;
    return { meta, ollama_url: ollamaUrlFor(config) };
  });
  if (!row) throw new GatewayError(SETTINGS_ROW_GONE_MESSAGE);
  return row;
}

const KEY_OF: Record<KeychainEntry, { key: (c: ModelConfig) => string; needed: (c: ModelConfig) => boolean }> = {
  "assistant-openai": { key: (c) => c.assistant.options.openai.api_key, needed: (c) => c.assistant.selected === "openai" },
  "assistant-anthropic": {
    key: (c) => c.assistant.options.anthropic.api_key,
    needed: (c) => c.assistant.selected === "anthropic",
  },
  "embedding-openai": { key: (c) => c.embedding.options.openai.api_key, needed: (c) => c.embedding.selected === "openai" },
};

/**
 * Writes the keys of `config` that differ from what the keychain is known to hold. An entry this
 * window never read is neither written nor deleted; when `config` needs such a key, the save
 * fails with the keyring's message.
 */
async function writeApiKeys(
  known: () => KeychainKnowledge,
  learn: (entry: KeychainEntry, key: string) => void,
  config: ModelConfig,
): Promise<void> {
  let unread: string | undefined;
  for (const entry of ENTRIES) {
    const k = known()[entry];
    const key = KEY_OF[entry].key(config);
    if (k && "key" in k) {
      if (k.key === key) continue;
      await setKey(entry, key).catch((e: unknown) => {
        throw new KeychainError(messageOf(e));
      });
      learn(entry, key);
    } else if (KEY_OF[entry].needed(config)) {
      unread ??= k?.failed ?? KEY_NOT_READ_MESSAGE;
    }
  }
  if (unread !== undefined) throw new KeychainError(unread);
}

interface SaveEntry {
  id: string;
  modelConfig: ModelConfig;
  resolve: (saved: true) => void;
  reject: (error: Error) => void;
}

const saveQueueAtom = atom<SaveEntry[]>([]);
const savingAtom = atom(false);

function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new GatewayError(typeof e === "string" ? e : String(e));
}

/**
 * Saves a configuration: one write in flight per window; what piles up meanwhile becomes one
 * write of the newest configuration, and every promise of that pass settles with it.
 */
export const saveModelConfigAtom = atom(null, (get, set, modelConfig: ModelConfig): Promise<true> => {
  const done = new Promise<true>((resolve, reject) => {
    set(saveQueueAtom, [...get(saveQueueAtom), { id: String(Date.now()), modelConfig, resolve, reject }]);
  });
  if (!get(savingAtom)) {
    const client = get(postgrestClientAtom);
    set(savingAtom, true);
    void (async () => {
      try {
        for (;;) {
          const entries = get(saveQueueAtom);
          if (entries.length === 0) break;
          set(saveQueueAtom, []);
          const latest = entries[entries.length - 1]!.modelConfig;
          try {
            const loaded = get(settingsRowAtom);
            if (!loaded) throw new Error(NO_SETTINGS_ROW_MESSAGE);
            const row = await writeModelConfig(client, loaded.id, latest);
            set(settingsRowAtom, row);
            // A read of the keychain that is still under way tells which keys are known.
            await get(keychainReadingAtom);
            await writeApiKeys(
              () => get(keychainAtom),
              (entry, key) => set(keychainAtom, { ...get(keychainAtom), [entry]: { key } }),
              latest,
            );
            for (const entry of entries) entry.resolve(true);
          } catch (e) {
            const error = asError(e);
            for (const entry of entries) entry.reject(error);
          }
        }
      } finally {
        set(savingAtom, false);
      }
    })();
  }
  return done;
});

// --- model status ------------------------------------------------------------------------------

interface OllamaInstalled {
  installed: boolean;
  running: boolean;
}

const ASSISTANT_KEYS: Partial<Record<string, KeychainEntry>> = {
  openai: KEYCHAIN_ENTRIES.assistantOpenai,
  anthropic: KEYCHAIN_ENTRIES.assistantAnthropic,
};
const EMBEDDING_KEYS: Partial<Record<string, KeychainEntry>> = {
  openai: KEYCHAIN_ENTRIES.embeddingOpenai,
};

/** The keychain entry of a block's hosted provider, or none (Ollama). */
export function keychainEntryOf(block: "assistant" | "embedding", provider: string): KeychainEntry | undefined {
  return (block === "assistant" ? ASSISTANT_KEYS : EMBEDDING_KEYS)[provider];
}

async function ollamaProblem(): Promise<ModelStatus | undefined> {
  const o = await invoke<OllamaInstalled>("check_ollama_installed");
  if (!o.installed) return "ollama_not_installed";
  if (!o.running) return "ollama_not_running";
  return undefined;
}

async function modelsPresent(models: string[]): Promise<boolean> {
  const found = await Promise.all(models.map((model) => invoke<boolean>("ollama_model_exists", { model })));
  return found.every((f) => f === true);
}

async function keyMissing(provider: string, entries: Partial<Record<string, KeychainEntry>>): Promise<boolean> {
  const entry = entries[provider];
  if (!entry) return true;
  return (await getKey(entry)).trim() === "";
}

/** The status of a settings row's model configuration (`meta.models`, else the older form). */
export async function computeModelStatus(row: Pick<SettingsRow, "meta">): Promise<ModelStatus> {
  const meta = obj(row.meta);
  const m = obj(meta?.models) ?? obj(meta?.model_config);
  if (!m) {
    const problem = await ollamaProblem();
    if (problem) return problem;
    const ok = await modelsPresent([DEFAULT_ASSISTANT_OLLAMA_MODEL, DEFAULT_EMBEDDING_OLLAMA_MODEL]);
    return ok ? "ok" : "model_missing";
  }
  const assistant = obj(m.assistant);
  const embedding = obj(m.embedding);
  const providerOf = (block: Json | undefined) => text(block?.selected) ?? text(block?.provider) ?? "ollama";
  const ap = providerOf(assistant);
  const ep = providerOf(embedding);
  if (ap === "ollama" || ep === "ollama") {
    const problem = await ollamaProblem();
    if (problem) return problem;
  }
  if (ap !== "ollama" && (await keyMissing(ap, ASSISTANT_KEYS))) return "api_key_missing";
  if (ep !== "ollama" && (await keyMissing(ep, EMBEDDING_KEYS))) return "api_key_missing";
  const modelOf = (block: Json | undefined, fallback: string) =>
    text(obj(obj(block?.options)?.ollama)?.model) ?? text(obj(block?.models)?.ollama) ?? fallback;
  const models: string[] = [];
  if (ap === "ollama") models.push(modelOf(assistant, DEFAULT_ASSISTANT_OLLAMA_MODEL));
  if (ep === "ollama") models.push(modelOf(embedding, DEFAULT_EMBEDDING_OLLAMA_MODEL));
  if (models.length && !(await modelsPresent(models))) return "model_missing";
  return "ok";
}

export const MODEL_STATUS_DELAY_MS = 1000;

/**
 * Keeps `modelStatusAtom` in step with the settings row: every read or write of the row starts a
 * check 1 s later, even when the row comes back as it was (a stored key or a pulled model leaves
 * it so); a newer read or write, or the layout going away, drops the older check.
 */
export function useModelStatusCheck(): void {
  const setStatus = useSetAtom(modelStatusAtom);
  const { data: row, dataUpdatedAt } = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);
  const latest = useRef(row);
  latest.current = row;
  const rowText = row ? JSON.stringify(row) : undefined;

  useEffect(() => {
    const current = latest.current;
    if (rowText === undefined || !current) return;
    let dropped = false;
    const timer = setTimeout(() => {
      setStatus("checking");
      computeModelStatus(current).then(
        (status) => {
          if (!dropped) setStatus(status);
        },
        (e) => {
          if (dropped) return;
          console.error("Error checking model status:", e);
          setStatus("ollama_not_running");
        },
      );
    }, MODEL_STATUS_DELAY_MS);
    return () => {
      dropped = true;
      clearTimeout(timer);
    };
  }, [rowText, dataUpdatedAt, setStatus]);
}
