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

function setProviderMember(
  config: ModelConfig,
  name: BlockName,
  member: "model" | "api_key",
  value: string,
  provider: string,
) {
  const block = config[name];
  if (member === "api_key" && provider === "ollama") return config;
  const current = (block.options as Record<string, object | undefined>)[provider];
  if (!current) return config;
  const options = { ...block.options, [provider]: { ...current, [member]: value } };
  return withBlock(config, name, { ...block, options } as Block);
}

/** Sets the model of a provider of the block: the selected one unless named. */
export function setModel(config: ModelConfig, name: BlockName, model: string, provider?: string): ModelConfig {
  return setProviderMember(config, name, "model", model, provider ?? config[name].selected);
}

/** Sets the API key of a hosted provider of the block: the selected one unless named. */
export function setApiKey(config: ModelConfig, name: BlockName, key: string, provider?: string): ModelConfig {
  return setProviderMember(config, name, "api_key", key, provider ?? config[name].selected);
}

/** The model field's value: the selected provider's model. */
export function selectedModel(block: Block): string {
  return block.selected === "ollama" ? block.options.ollama.model : (hostedOption(block)?.model ?? "");
}
