import { describe, expect, it } from "vitest";
import { DEFAULT_MODEL_CONFIG, readSettingsModelConfig, type ApiKeys, type ModelConfig, type SettingsRow } from "./model-config";

const NO_KEYS: ApiKeys = {};

function row(meta: unknown, ollama_url: string | null = null): SettingsRow {
  return {
    id: "00000000-0000-4000-8000-000000000001",
    ollama_url,
    ollama_model: null,
    meta: meta as SettingsRow["meta"],
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
  };
}

/** The defaults with a few members changed, written as paths. */
function config(changes: Record<string, string>): ModelConfig {
  const c = structuredClone(DEFAULT_MODEL_CONFIG) as unknown as Record<string, unknown>;
  for (const [path, value] of Object.entries(changes)) {
    const parts = path.split(".");
    let at = c;
    for (const p of parts.slice(0, -1)) at = at[p] as Record<string, unknown>;
    at[parts.at(-1)!] = value;
  }
  return c as unknown as ModelConfig;
}

describe("readSettingsModelConfig", () => {
  it.each<[string, SettingsRow, ApiKeys, ModelConfig]>([
    [
      "an older model_config: one credentials key serves both assistant providers",
      row({
        model_config: {
          assistant: { provider: "openai", model: "old-name", credentials: { api_key: "sk-row", ollama_url: "http://10.0.0.2:11434" }, models: { openai: "gpt-4.1" } },
          embedding: { provider: "openai", credentials: { api_key: "sk-emb" }, models: { ollama: "mxbai-embed-large" } },
        },
      }),
      NO_KEYS,
      config({
        "assistant.selected": "openai",
        "assistant.options.ollama.url": "http://10.0.0.2:11434",
        "assistant.options.ollama.model": "old-name",
        "assistant.options.openai.api_key": "sk-row",
        "assistant.options.openai.model": "gpt-4.1",
        "assistant.options.anthropic.api_key": "sk-row",
        "embedding.selected": "openai",
        "embedding.options.ollama.model": "mxbai-embed-large",
        "embedding.options.openai.api_key": "sk-emb",
      }),
    ],
    [
      "an older model_config with empty and unknown members takes the defaults",
      row({ model_config: { assistant: { provider: "mistral", model: "", credentials: { ollama_url: "" } }, embedding: "none" } }),
      NO_KEYS,
      DEFAULT_MODEL_CONFIG,
    ],
    [
      "keychain keys win over an older row's keys",
      row({ model_config: { assistant: { provider: "anthropic", credentials: { api_key: "sk-row" } } } }),
      { "assistant-openai": "", "assistant-anthropic": "sk-ant-keychain", "embedding-openai": "sk-emb-keychain" },
      config({
        "assistant.selected": "anthropic",
        "assistant.options.openai.api_key": "sk-row",
        "assistant.options.anthropic.api_key": "sk-ant-keychain",
        "embedding.options.openai.api_key": "sk-emb-keychain",
      }),
    ],
    [
      "the oldest form: the row's URL for both blocks, the OpenAI key for both OpenAI options",
      row(
        {
          ai_provider: "anthropic",
          ollama_assistant_model: "llama3.2",
          ollama_embeddings_model: "all-minilm",
          openai_config: { api_key: "sk-openai" },
          anthropic_config: { api_key: "sk-ant-old" },
        },
        "http://192.168.1.5:11434",
      ),
      NO_KEYS,
      config({
        "assistant.selected": "anthropic",
        "assistant.options.ollama.url": "http://192.168.1.5:11434",
        "assistant.options.ollama.model": "llama3.2",
        "assistant.options.openai.api_key": "sk-openai",
        "assistant.options.anthropic.api_key": "sk-ant-old",
        "embedding.options.ollama.url": "http://192.168.1.5:11434",
        "embedding.options.ollama.model": "all-minilm",
        "embedding.options.openai.api_key": "sk-openai",
      }),
    ],
    ["a row without meta gives the defaults", row(null), NO_KEYS, DEFAULT_MODEL_CONFIG],
  ])("%s", (_, settingsRow, keys, expected) => {
    expect(readSettingsModelConfig(settingsRow, keys)).toEqual(expected);
  });

  it("prefers meta.models over the older members", () => {
    const models = structuredClone(DEFAULT_MODEL_CONFIG);
    models.assistant.options.ollama.model = "gemma3";
    const read = readSettingsModelConfig(
      row({ models, model_config: { assistant: { provider: "openai" } }, ai_provider: "anthropic" }),
      NO_KEYS,
    );
    expect(read.assistant.selected).toBe("ollama");
    expect(read.assistant.options.ollama.model).toBe("gemma3");
  });
});
