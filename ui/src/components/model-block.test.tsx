import { render, screen } from "@testing-library/react";
import { DEFAULT_MODEL_CONFIG, type ModelConfig } from "@/state/model-config";
import { ModelBlock, type ModelBlockLayout, type ProviderChoice } from "./model-block";

const PROVIDERS: ProviderChoice[] = [
  { value: "ollama", label: "Ollama", modelPlaceholder: "qwen3:8b" },
  { value: "anthropic", label: "Anthropic", modelPlaceholder: "claude-x", keyPlaceholder: "sk-ant-..." },
];

function renderBlock(
  layout: ModelBlockLayout,
  block: ModelConfig["assistant"],
  extra: { pullPlacement?: "inline" | "below"; hostedStatus?: string } = {},
) {
  const noop = () => {};
  return render(
    <ModelBlock
      heading="Assistant Model"
      providers={PROVIDERS}
      layout={layout}
      block={block}
      check={{ installed: true, running: true, version: "0.6.0" }}
      present={false}
      pulling={false}
      progress={null}
      onProvider={noop}
      onOllamaUrl={noop}
      onModel={noop}
      onApiKey={noop}
      onPull={noop}
      {...extra}
    />,
  );
}

const anthropic: ModelConfig["assistant"] = {
  ...DEFAULT_MODEL_CONFIG.assistant,
  selected: "anthropic",
  options: { ...DEFAULT_MODEL_CONFIG.assistant.options, anthropic: { api_key: "sk-ant-1", model: "" } },
};

describe("ModelBlock", () => {
  it.each<[ModelBlockLayout, string | undefined]>([
    ["stacked", undefined],
    ["rows", "API-based"],
  ])("%s layout: a hosted provider's key and model fields, status line %j", (layout, hostedStatus) => {
    renderBlock(layout, anthropic, { hostedStatus });
    const key = screen.getByLabelText("API Key");
    expect(key).toHaveAttribute("type", "password");
    expect(key).toHaveAttribute("placeholder", "sk-ant-...");
    expect(key).toHaveValue("sk-ant-1");
    expect(screen.getByLabelText("Model")).toHaveAttribute("placeholder", "claude-x");
    expect(screen.queryByText("API-based") !== null).toBe(hostedStatus !== undefined);
    expect(screen.queryByRole("button", { name: "Pull" })).toBeNull();
    // Both layouts name the provider choice: by its row label, or by the heading beside it.
    expect(screen.getByRole("combobox")).toHaveValue("anthropic");
    expect(screen.getByRole("heading", { name: "Assistant Model" })).toBeInTheDocument();
  });

  it.each<[ModelBlockLayout, "inline" | "below", boolean]>([
    ["stacked", "inline", true],
    ["rows", "inline", true],
    ["rows", "below", false],
  ])("%s, Pull %s: beside the model field is %s", (layout, pullPlacement, beside) => {
    renderBlock(layout, DEFAULT_MODEL_CONFIG.assistant, { pullPlacement });
    const pull = screen.getByRole("button", { name: "Pull" });
    const field = screen.getByLabelText("Model");
    expect(pull.parentElement === field.parentElement).toBe(beside);
    expect(screen.getByLabelText("Ollama URL")).toHaveValue(DEFAULT_MODEL_CONFIG.assistant.options.ollama.url);
    expect(screen.getByText("Not installed")).toBeInTheDocument();
  });
});
