// The Settings window also reads the two older forms of the settings row. Keys found in the
// keychain win over keys in an older row; the next save moves such a key into the keychain,
// and the row then loses it.
import type { GatewayClient } from "@/gateway/client";
import { DEFAULT_OLLAMA_URL } from "@/ollama/client";
import {
  DEFAULT_MODEL_CONFIG,
  readModelConfigFromRow,
  type ApiKeys,
  type AssistantProvider,
  type EmbeddingProvider,
  type ModelConfig,
  type SettingsRow,
} from "@/state/model-config";
import { updateSettingsRow } from "@/state/settings-row";

type Json = Record<string, unknown>;

function object(v: unknown): Json {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Json) : {};
}

function isObject(v: unknown): boolean {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** A member counts as missing when it is absent or empty. */
function text(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

function oneOf<T extends string>(v: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(v as T) ? (v as T) : fallback;
}

const ASSISTANT: readonly AssistantProvider[] = ["ollama", "openai", "anthropic"];
const EMBEDDING: readonly EmbeddingProvider[] = ["ollama", "openai"];
const D = DEFAULT_MODEL_CONFIG;

function fromModelConfigForm(mc: Json, keys: ApiKeys): ModelConfig {
  const a = object(mc.assistant);
  const e = object(mc.embedding);
  const aCred = object(a.credentials);
  const eCred = object(e.credentials);
  const aModels = object(a.models);
  const eModels = object(e.models);
  const aKey = text(aCred.api_key) ?? "";
  return {
    assistant: {
      selected: oneOf(a.provider, ASSISTANT, "ollama"),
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
      selected: oneOf(e.provider, EMBEDDING, "ollama"),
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
  const openaiKey = text(object(meta.openai_config).api_key) ?? "";
  const anthropicKey = text(object(meta.anthropic_config).api_key) ?? "";
  return {
    assistant: {
      selected: oneOf(meta.ai_provider, ASSISTANT, "ollama"),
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
  const meta = object(row.meta);
  if (isObject(meta.models)) return readModelConfigFromRow(row, keys);
  if (isObject(meta.model_config)) return fromModelConfigForm(object(meta.model_config), keys);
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
    for (const p of path) at = object(at)[p];
    return at !== undefined;
  });
}

/** The meta without the older members' API keys; everything else as it stands. */
export function withoutOlderKeys(meta: Json): Json {
  const copy = structuredClone(meta);
  for (const path of OLDER_KEY_PATHS) {
    let at: Json = copy;
    for (const p of path.slice(0, -1)) at = object(at[p]);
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
    hasOlderKeys(stored.meta) ? { meta: withoutOlderKeys(object(stored.meta)) } : null,
  );
}
