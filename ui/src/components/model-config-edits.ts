// Edits of one block of the model configuration. Each answers a new configuration; switching a
// block's provider keeps what was entered for the other providers.
import type { HostedOptions, ModelConfig } from "@/state/model-config";

export type BlockName = "assistant" | "embedding";
type Block = ModelConfig[BlockName];

/** The hosted provider's settings that a block has selected, or null for Ollama. */
export function hostedOption(block: Block): HostedOptions | null {
  if (block.selected === "ollama") return null;
  return (block.options as unknown as Record<string, HostedOptions | undefined>)[block.selected] ?? null;
}

function withBlock(config: ModelConfig, name: BlockName, block: Block): ModelConfig {
  return { ...config, [name]: block };
}

export function setProvider(config: ModelConfig, name: BlockName, selected: string): ModelConfig {
  const block = config[name];
  if (!(selected in block.options)) return config;
  return withBlock(config, name, { ...block, selected } as Block);
}

export function setOllamaUrl(config: ModelConfig, name: BlockName, url: string): ModelConfig {
  const block = config[name];
  const options = { ...block.options, ollama: { ...block.options.ollama, url } };
  return withBlock(config, name, { ...block, options } as Block);
}

function setSelectedMember(config: ModelConfig, name: BlockName, member: "model" | "api_key", value: string) {
  const block = config[name];
  if (member === "api_key" && block.selected === "ollama") return config;
  const current = (block.options as Record<string, object>)[block.selected];
  const options = { ...block.options, [block.selected]: { ...current, [member]: value } };
  return withBlock(config, name, { ...block, options } as Block);
}

/** Sets the model of the block's selected provider. */
export function setModel(config: ModelConfig, name: BlockName, model: string): ModelConfig {
  return setSelectedMember(config, name, "model", model);
}

/** Sets the API key of the block's selected hosted provider. */
export function setApiKey(config: ModelConfig, name: BlockName, key: string): ModelConfig {
  return setSelectedMember(config, name, "api_key", key);
}

/** The model field's value: the selected provider's model. */
export function selectedModel(block: Block): string {
  return block.selected === "ollama" ? block.options.ollama.model : (hostedOption(block)?.model ?? "");
}
