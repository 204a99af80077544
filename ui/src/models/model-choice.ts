// Which assistant model Ask talks to, read from the settings row as it stands (current
// `meta.models`, or the older `meta.model_config`), with the defaults for what is missing.

export type AssistantProvider = "ollama" | "openai" | "anthropic";

export interface AssistantChoice {
  provider: AssistantProvider;
  model: string;
  /** Ollama's API root: the base address without one trailing "/", then "/api". */
  ollamaApiUrl: string;
}

/** The parts of the settings row this reads; anything else in it is passed over. */
export interface SettingsRowLike {
  ollama_url?: unknown;
  meta?: unknown;
}

export const DEFAULT_OLLAMA_URL = "http://127.0.0.1:11434";
export const DEFAULT_MODELS: Record<AssistantProvider, string> = {
  ollama: "qwen3:8b",
  openai: "gpt-4o-mini",
  anthropic: "claude-3-5-sonnet-20241022",
};

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | undefined {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : undefined;
}

function text(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

function at(root: unknown, ...path: string[]): unknown {
  let cur: unknown = root;
  for (const key of path) cur = obj(cur)?.[key];
  return cur;
}

export function assistantChoice(row: SettingsRowLike | null | undefined): AssistantChoice {
  const meta = obj(row?.meta);
  const config = obj(meta?.models) ?? obj(meta?.model_config);
  const block = obj(config?.assistant);

  const named = text(block?.selected) ?? text(block?.provider) ?? "ollama";
  const provider: AssistantProvider =
    named === "openai" || named === "anthropic" ? named : "ollama";

  const model =
    provider === "ollama"
      ? (text(at(block, "options", "ollama", "model")) ??
        text(at(block, "models", "ollama")) ??
        text(meta?.ollama_assistant_model) ??
        DEFAULT_MODELS.ollama)
      : (text(at(block, "options", provider, "model")) ??
        text(at(block, "models", provider)) ??
        DEFAULT_MODELS[provider]);

  const base =
    text(at(block, "options", "ollama", "url")) ??
    text(at(block, "credentials", "ollama_url")) ??
    text(row?.ollama_url) ??
    DEFAULT_OLLAMA_URL;
  const ollamaApiUrl = `${base.endsWith("/") ? base.slice(0, -1) : base}/api`;

  return { provider, model, ollamaApiUrl };
}
