// What the model blocks of the onboarding page and the Settings window know about the local
// Ollama service: whether it is reachable, whether each block's model is there, and pulls.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import type { ModelConfig } from "@/state/model-config";
import { SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { notify } from "@/lib/notify";
import {
  checkOllama,
  DEFAULT_OLLAMA_URL,
  ollamaModelExists,
  pullOllamaModel,
  type OllamaCheck,
  type PullProgress,
} from "@/ollama/client";

/** Whether a block's model is installed; null before a check, or when the block is not local. */
export type Presence = boolean | null;

const PRESENCE_PAUSE_MS = 300;

/** The URL that the reachability check asks: the assistant's, else the embedding's, else the default. */
export function reachabilityUrl(config: ModelConfig): string | null {
  const a = config.assistant;
  const e = config.embedding;
  if (a.selected !== "ollama" && e.selected !== "ollama") return null;
  return (
    (a.selected === "ollama" && a.options.ollama.url) ||
    (e.selected === "ollama" && e.options.ollama.url) ||
    DEFAULT_OLLAMA_URL
  );
}

/** `active` holds the checks back while the page still shows the defaults, not the stored choice. */
export function useOllamaModelChecks(config: ModelConfig, active = true) {
  const a = config.assistant;
  const e = config.embedding;
  const [check, setCheck] = useState<OllamaCheck | null>(null);
  const [assistantPresent, setAssistantPresent] = useState<Presence>(null);
  const [embeddingPresent, setEmbeddingPresent] = useState<Presence>(null);

  const url = reachabilityUrl(config);
  useEffect(() => {
    if (!active) return;
    if (url === null) {
      setCheck(null);
      return;
    }
    let current = true;
    void checkOllama(url).then((result) => current && setCheck(result));
    return () => {
      current = false;
    };
    // The check follows the providers and URLs only, not every edit.
  }, [active, url, a.selected, e.selected, a.options.ollama.url, e.options.ollama.url]);

  const running = check?.running ?? false;
  useEffect(() => {
    if (!active) return;
    let current = true;
    const presence = (uses: boolean, model: string, at: string) =>
      uses && running ? ollamaModelExists(model, at).catch(() => false) : Promise.resolve(null);
    const timer = setTimeout(async () => {
      const assistant = await presence(a.selected === "ollama", a.options.ollama.model, a.options.ollama.url);
      if (!current) return;
      setAssistantPresent(assistant);
      const embedding = await presence(e.selected === "ollama", e.options.ollama.model, e.options.ollama.url);
      if (current) setEmbeddingPresent(embedding);
    }, PRESENCE_PAUSE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [
    active,
    a.selected,
    e.selected,
    a.options.ollama.model,
    e.options.ollama.model,
    a.options.ollama.url,
    e.options.ollama.url,
    running,
  ]);

  return { check, assistantPresent, setAssistantPresent, embeddingPresent, setEmbeddingPresent };
}

function errorText(e: unknown): string {
  return (e instanceof Error ? e.message : "") || "Unknown error";
}

/** One block's pull. It goes on when the page is left, and its notice still shows at the end. */
export function useModelPull(onPresent: (present: boolean) => void) {
  const [pulling, setPulling] = useState(false);
  const [progress, setProgress] = useState<PullProgress | null>(null);
  const queryClient = useQueryClient();

  const pull = async (model: string, url: string) => {
    setPulling(true);
    setProgress(null);
    try {
      await pullOllamaModel(model, url, setProgress);
      onPresent(await ollamaModelExists(model, url));
      // The pull leaves the settings row as it was: reading it again has the window's model
      // status check look at the models once more.
      void queryClient.invalidateQueries({ queryKey: [...SETTINGS_ROW_QUERY_KEY] });
      setProgress({ status: "success" });
      void notify("Model downloaded successfully", `${model} is ready to use`);
    } catch (e) {
      console.error("Failed to pull model:", e);
      const message = errorText(e);
      void notify("Failed to download model", message);
      setProgress({ status: "error", error: message });
    } finally {
      setPulling(false);
    }
  };

  return { pulling, progress, pull };
}
