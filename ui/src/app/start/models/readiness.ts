// The onboarding footer's one-line verdict on whether the chosen models can be used.
import type { OllamaCheck } from "@/ollama/client";

export type ReadinessTone = "red" | "yellow" | "green";

export interface Readiness {
  tone: ReadinessTone;
  text: string;
}

/** The part of a block of the model configuration that the verdict reads. */
export interface BlockChoice {
  selected: string;
  options: { [provider: string]: unknown };
}

export interface ModelPresence {
  assistant: boolean | null;
  embedding: boolean | null;
}

type Block = "Assistant" | "Embedding";

function blockVerdict(
  label: Block,
  block: BlockChoice,
  present: boolean | null,
  check: OllamaCheck | null,
): string | null {
  if (block.selected === "ollama") {
    if (check?.installed && check.running && present === true) return null;
    return check?.running ? `${label} model missing` : "Ollama not running";
  }
  const option = block.options[block.selected] as { api_key?: unknown } | undefined;
  return typeof option?.api_key === "string" && option.api_key !== "" ? null : `${label} API key required`;
}

export function readinessSummary(
  config: { assistant: BlockChoice; embedding: BlockChoice },
  check: OllamaCheck | null,
  presence: ModelPresence,
): Readiness {
  const usesOllama = config.assistant.selected === "ollama" || config.embedding.selected === "ollama";
  if (usesOllama && !check?.installed) return { tone: "red", text: "Ollama not installed" };
  const problem =
    blockVerdict("Assistant", config.assistant, presence.assistant, check) ??
    blockVerdict("Embedding", config.embedding, presence.embedding, check);
  return problem ? { tone: "yellow", text: problem } : { tone: "green", text: "Ready" };
}
