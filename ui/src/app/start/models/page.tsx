// Onboarding: choose the assistant and embedding models, see whether they can be used, pull
// missing local models, and continue to the tabs. Nothing has to be ready to continue.
import { useAtom, useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useModelPull, useOllamaModelChecks } from "@/state/model-checks";
import { setApiKey, setModel, setOllamaUrl, setProvider } from "@/state/model-config-edits";
import { ModelBlock, type ProviderChoice } from "@/components/model-block";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { SmoothButton } from "@/components/smooth-button";
import { cn } from "@/lib/cn";
import { notify } from "@/lib/notify";
import { OLLAMA_WEBSITE } from "@/ollama/website";
import { openUrl } from "@/shell/opener";
import {
  type ApiKeys,
  modelConfigAtom,
  readApiKeysAtom,
  readModelConfigFromRow,
  saveModelConfigAtom,
  settingsRowAtom,
  type ModelConfig,
} from "@/state/model-config";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { readinessSummary, type ReadinessTone } from "./readiness";
import { ROUTE } from "@/routes";

const SAVE_PAUSE_MS = 500;

const KEY_PLACEHOLDER = "Enter your API key";

const ASSISTANT_PROVIDERS: ProviderChoice[] = [
  { value: "ollama", label: "Ollama (Local)", modelPlaceholder: "qwen3:8b" },
  { value: "openai", label: "OpenAI", modelPlaceholder: "gpt-4o-mini", keyPlaceholder: KEY_PLACEHOLDER },
  {
    value: "anthropic",
    label: "Anthropic",
    modelPlaceholder: "claude-3-5-sonnet-20241022",
    keyPlaceholder: KEY_PLACEHOLDER,
  },
];

const EMBEDDING_PROVIDERS: ProviderChoice[] = [
  { value: "ollama", label: "Ollama (Local)", modelPlaceholder: "nomic-embed-text" },
  { value: "openai", label: "OpenAI", modelPlaceholder: "text-embedding-3-small", keyPlaceholder: KEY_PLACEHOLDER },
];

const DOT: Record<ReadinessTone, string> = {
  red: "bg-red-500",
  yellow: "bg-yellow-400",
  green: "bg-green-500",
};

function hasModels(meta: unknown): boolean {
  const models = (meta as { models?: unknown } | null)?.models;
  return typeof models === "object" && models !== null;
}

export default function OnboardingModelsPage() {
  const navigate = useNavigate();
  const [config, setConfig] = useAtom(modelConfigAtom);
  const setSettingsRow = useSetAtom(settingsRowAtom);
  const saveModelConfig = useSetAtom(saveModelConfigAtom);
  // Also tells this window's save which keys it has read, the only ones it may write.
  const readApiKeys = useSetAtom(readApiKeysAtom);
  const [loading, setLoading] = useState(true);
  const editWaiting = useRef(false);
  const settings = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);
  // The keychain is read beside the first settings read rather than after it; later reads of
  // the row read it again.
  const keysAtLoad = useRef<Promise<ApiKeys> | null>(null);
  useEffect(() => {
    keysAtLoad.current ??= readApiKeys();
  }, [readApiKeys]);

  // A failed read keeps the page on "Checking configuration..." until a later read answers;
  // a table without its row answers "no row" (PGRST116), which ends loading as well.
  const noRow = !settings.isSuccess && settings.error?.code === "PGRST116";
  useEffect(() => {
    if (!settings.isSuccess && !noRow) return;
    const row = settings.isSuccess ? settings.data : null;
    let current = true;
    void (async () => {
      try {
        if (row) {
          setSettingsRow(row);
          if (hasModels(row.meta)) {
            const keys = keysAtLoad.current ?? readApiKeys();
            keysAtLoad.current = null;
            const config = readModelConfigFromRow(row, await keys);
            // A read that lands while an edit waits for its save would throw the edit away.
            if (current && !editWaiting.current) setConfig(config);
          }
        }
      } catch (e) {
        console.error("Error loading settings:", e);
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, [settings.isSuccess, noRow, settings.data, settings.dataUpdatedAt, readApiKeys, setSettingsRow, setConfig]);

  // Also once when loading ends, so a row without a configuration receives the defaults.
  useEffect(() => {
    if (loading) return;
    const timer = setTimeout(() => {
      editWaiting.current = false;
      saveModelConfig(config).catch((e: unknown) => {
        console.error("Failed to save settings:", e);
        void notify("Failed to save settings", "");
      });
    }, SAVE_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [loading, config, saveModelConfig]);

  // Two frames after the configuration shows: the mark that tools/bench-app-start.sh times.
  useEffect(() => {
    if (loading) return;
    requestAnimationFrame(() => requestAnimationFrame(() => console.info("Onboarding page painted")));
  }, [loading]);

  const checks = useOllamaModelChecks(config, !loading);
  const change = (f: (c: ModelConfig) => ModelConfig) => {
    editWaiting.current = true;
    setConfig(f);
  };
  const assistantPull = useModelPull(checks.setAssistantPresent);
  const embeddingPull = useModelPull(checks.setEmbeddingPresent);

  if (loading) {
    return <div className="flex flex-1 items-center justify-center text-gray-300">Checking configuration...</div>;
  }

  const a = config.assistant;
  const e = config.embedding;
  const usesOllama = a.selected === "ollama" || e.selected === "ollama";
  const readiness = readinessSummary(config, checks.check, {
    assistant: checks.assistantPresent,
    embedding: checks.embeddingPresent,
  });

  return (
    // Spaced so that the 400-pixel window shows the assistant block whole, its status line
    // included, before the panel is scrolled.
    <div className="flex min-h-0 flex-1 flex-col items-center px-6 pb-4">
      <div className="flex min-h-0 w-full max-w-[672px] flex-1 flex-col gap-3">
        <header className="flex flex-col gap-0.5">
          <h1 className="text-2xl leading-7 font-bold text-gray-50">Welcome</h1>
          <h2 className="text-base font-semibold text-gray-200">Let's get started</h2>
          <p className="text-sm text-gray-400">
            This app allows you to use LLMs to search through your own data. Choose between local or hosted
            providers.
          </p>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto rounded-xl border border-gray-800 bg-gray-950/40 px-4 py-3">
          <ModelBlock
            heading="Assistant Model"
            layout="stacked"
            providers={ASSISTANT_PROVIDERS}
            block={a}
            check={checks.check}
            present={checks.assistantPresent}
            pulling={assistantPull.pulling}
            progress={assistantPull.progress}
            onProvider={(v) => change((c) => setProvider(c, "assistant", v))}
            onOllamaUrl={(v) => change((c) => setOllamaUrl(c, "assistant", v))}
            onModel={(v) => change((c) => setModel(c, "assistant", v))}
            onApiKey={(v) => change((c) => setApiKey(c, "assistant", v))}
            onPull={() => void assistantPull.pull(a.options.ollama.model, a.options.ollama.url)}
          >
            {usesOllama && !checks.check?.installed ? (
              <p className="text-xs text-gray-400">
                Download Ollama at{" "}
                <a
                  href={OLLAMA_WEBSITE}
                  className="text-blue-500 hover:underline"
                  onClick={(ev) => {
                    ev.preventDefault();
                    openUrl(OLLAMA_WEBSITE).catch((err) => console.error("Could not open the Ollama website:", err));
                  }}
                >
                  {OLLAMA_WEBSITE.replace(/^https?:\/\//, "")}
                </a>
              </p>
            ) : null}
          </ModelBlock>
          <hr className="my-4 border-gray-800" />
          <ModelBlock
            heading="Embedding Model"
            layout="stacked"
            providers={EMBEDDING_PROVIDERS}
            block={e}
            check={checks.check}
            present={checks.embeddingPresent}
            pulling={embeddingPull.pulling}
            progress={embeddingPull.progress}
            onProvider={(v) => change((c) => setProvider(c, "embedding", v))}
            onOllamaUrl={(v) => change((c) => setOllamaUrl(c, "embedding", v))}
            onModel={(v) => change((c) => setModel(c, "embedding", v))}
            onApiKey={(v) => change((c) => setApiKey(c, "embedding", v))}
            onPull={() => void embeddingPull.pull(e.options.ollama.model, e.options.ollama.url)}
          />
        </div>
        <footer className="flex items-center justify-between gap-3">
          <div className="flex items-center gap-2 text-sm text-gray-300">
            <span className={cn("size-2 shrink-0 rounded-full", DOT[readiness.tone])} />
            <span>{readiness.text}</span>
          </div>
          <SmoothButton className="h-8 px-4 text-gray-50" onClick={() => navigate(ROUTE.home)}>
            Continue
          </SmoothButton>
        </footer>
      </div>
    </div>
  );
}
