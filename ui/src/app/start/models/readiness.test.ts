import { describe, expect, it } from "vitest";
import type { OllamaCheck } from "@/ollama/client";
import { readinessSummary, type BlockChoice, type ModelPresence } from "./readiness";

function block(selected: string, keys: Record<string, string> = {}): BlockChoice {
  const options: BlockChoice["options"] = { ollama: {} };
  for (const [provider, api_key] of Object.entries(keys)) options[provider] = { api_key };
  return { selected, options };
}

const running: OllamaCheck = { installed: true, running: true, version: "0.9.0" };
const stopped: OllamaCheck = { installed: true, running: false };
const absent: OllamaCheck = { installed: false, running: false };
const both = (assistant: boolean | null, embedding: boolean | null): ModelPresence => ({ assistant, embedding });

describe("readinessSummary", () => {
  it.each<[string, BlockChoice, BlockChoice, OllamaCheck | null, ModelPresence, string, string]>([
    ["everything local and present", block("ollama"), block("ollama"), running, both(true, true), "green", "Ready"],
    ["Ollama unreachable", block("ollama"), block("ollama"), absent, both(null, null), "red", "Ollama not installed"],
    ["no check result yet", block("ollama"), block("ollama"), null, both(null, null), "red", "Ollama not installed"],
    ["only the embedding local, Ollama unreachable", block("openai", { openai: "sk-1" }), block("ollama"), absent, both(null, null), "red", "Ollama not installed"],
    ["Ollama installed, not running", block("ollama"), block("ollama"), stopped, both(null, null), "yellow", "Ollama not running"],
    ["assistant model missing", block("ollama"), block("ollama"), running, both(false, true), "yellow", "Assistant model missing"],
    ["assistant model not checked yet", block("ollama"), block("ollama"), running, both(null, true), "yellow", "Assistant model missing"],
    ["embedding model missing", block("ollama"), block("ollama"), running, both(true, false), "yellow", "Embedding model missing"],
    ["both missing: the assistant first", block("ollama"), block("ollama"), running, both(false, false), "yellow", "Assistant model missing"],
    ["OpenAI assistant without key", block("openai"), block("ollama"), running, both(null, true), "yellow", "Assistant API key required"],
    ["Anthropic key set, but OpenAI chosen", block("openai", { anthropic: "sk-ant-1" }), block("ollama"), running, both(null, true), "yellow", "Assistant API key required"],
    ["Anthropic assistant with key", block("anthropic", { anthropic: "sk-ant-1" }), block("ollama"), running, both(null, true), "green", "Ready"],
    ["hosted assistant, embedding on stopped Ollama", block("anthropic", { anthropic: "k" }), block("ollama"), stopped, both(null, null), "yellow", "Ollama not running"],
    ["OpenAI embedding without key", block("ollama"), block("openai"), running, both(true, null), "yellow", "Embedding API key required"],
    ["everything hosted with keys, no Ollama", block("openai", { openai: "k" }), block("openai", { openai: "k" }), null, both(null, null), "green", "Ready"],
  ])("%s", (_, assistant, embedding, check, presence, tone, text) => {
    expect(readinessSummary({ assistant, embedding }, check, presence)).toEqual({ tone, text });
  });
});
