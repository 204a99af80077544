import { describe, expect, it } from "vitest";
import { assistantChoice, type SettingsRowLike } from "./model-config";

describe("assistantChoice", () => {
  it.each<[string, SettingsRowLike | null, string, string, string]>([
    ["no row", null, "ollama", "qwen3:8b", "http://127.0.0.1:11434/api"],
    ["a row without configuration", { ollama_url: "http://10.0.0.2:11434/", meta: {} }, "ollama", "qwen3:8b", "http://10.0.0.2:11434/api"],
    [
      "current form, Ollama",
      { ollama_url: "http://ignored:1", meta: { models: { assistant: { selected: "ollama", options: { ollama: { url: "http://h:5/", model: "llama3" } } } } } },
      "ollama", "llama3", "http://h:5/api",
    ],
    [
      "current form, OpenAI",
      { meta: { models: { assistant: { selected: "openai", options: { openai: { model: "gpt-x" } } } } } },
      "openai", "gpt-x", "http://127.0.0.1:11434/api",
    ],
    ["current form, Anthropic without model", { meta: { models: { assistant: { selected: "anthropic" } } } }, "anthropic", "claude-3-5-sonnet-20241022", "http://127.0.0.1:11434/api"],
    ["OpenAI default model", { meta: { models: { assistant: { selected: "openai" } } } }, "openai", "gpt-4o-mini", "http://127.0.0.1:11434/api"],
    ["an unknown provider means Ollama", { meta: { models: { assistant: { selected: "mistral" } } } }, "ollama", "qwen3:8b", "http://127.0.0.1:11434/api"],
    [
      "older form: provider, models, credentials",
      { meta: { model_config: { assistant: { provider: "anthropic", models: { anthropic: "claude-old", ollama: "x" }, credentials: { ollama_url: "http://old:7//" } } } } },
      "anthropic", "claude-old", "http://old:7//api", // only one trailing "/" goes
    ],
    [
      "older form, Ollama model from models, then the row's assistant model",
      { meta: { model_config: { assistant: { provider: "ollama" } }, ollama_assistant_model: "phi4" } },
      "ollama", "phi4", "http://127.0.0.1:11434/api",
    ],
    [
      "models wins over model_config",
      { meta: { models: { assistant: { selected: "openai" } }, model_config: { assistant: { provider: "anthropic" } } } },
      "openai", "gpt-4o-mini", "http://127.0.0.1:11434/api",
    ],
    ["selected wins over the older provider key", { meta: { models: { assistant: { selected: "ollama", provider: "openai" } } } }, "ollama", "qwen3:8b", "http://127.0.0.1:11434/api"],
    ["junk meta", { meta: "not an object" }, "ollama", "qwen3:8b", "http://127.0.0.1:11434/api"],
  ])("%s", (_name, row, provider, model, url) => {
    expect(assistantChoice(row)).toEqual({ provider, model, ollamaApiUrl: url });
  });
});
