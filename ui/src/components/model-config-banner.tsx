import { useAtomValue } from "jotai";
import { modelStatusAtom, type ModelStatus } from "@/state/model-config";

const MESSAGES: Partial<Record<ModelStatus, string>> = {
  ollama_not_installed: "Ollama is not installed. Please install Ollama to use AI features.",
  ollama_not_running: "Ollama is not running. Please start Ollama to use AI features.",
  model_missing: "Required AI models are missing. Download them using the buttons below.",
  api_key_missing: "API key is missing. Please configure your API key below.",
};

const QUIET: ModelStatus[] = ["ok", "unknown", "checking"];

/** What is wrong with the model configuration, as the window's own status check found it. */
export function ModelConfigBanner() {
  const status = useAtomValue(modelStatusAtom);
  if (QUIET.includes(status)) return null;
  return (
    <div role="status" className="flex flex-col gap-1 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2">
      <div className="flex items-center gap-2 text-sm font-semibold text-gray-100">
        <span className="size-2 shrink-0 rounded-full bg-red-500" />
        Model Configuration Issue
      </div>
      <p className="text-xs text-gray-300">
        {MESSAGES[status] ?? "There is an issue with your model configuration."}
      </p>
    </div>
  );
}
