// General: the application update and the model configuration, saved as it is edited.
import { useAtom, useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { ModelConfigBanner } from "@/components/model-config-banner";
import { useModelPull, useOllamaModelChecks } from "@/components/model-checks";
import { setApiKey, setModel, setOllamaUrl, setProvider, type BlockName } from "@/components/model-config-edits";
import { ModelBlock, type ProviderChoice } from "@/components/model-block";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { UpdateRow } from "@/components/update-row";
import { notify } from "@/lib/notify";
import {
  modelConfigAtom,
  readApiKeys,
  saveModelConfigAtom,
  settingsRowAtom,
  type ModelConfig,
} from "@/state/model-config";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { hasOlderKeys, readSettingsModelConfig, removeOlderKeys } from "./settings-model-config";
import { useUpdateCheck } from "./use-update-check";

const SAVE_PAUSE_MS = 500;

const ASSISTANT_PROVIDERS: ProviderChoice[] = [
  { value: "ollama", label: "Ollama", modelPlaceholder: "qwen3:8b" },
  { value: "openai", label: "OpenAI", modelPlaceholder: "gpt-4o-mini", keyPlaceholder: "sk-..." },
  { value: "anthropic", label: "Anthropic", modelPlaceholder: "claude-3-5-sonnet-20241022", keyPlaceholder: "sk-ant-..." },
];

const EMBEDDING_PROVIDERS: ProviderChoice[] = [
  { value: "ollama", label: "Ollama", modelPlaceholder: "nomic-embed-text" },
  { value: "openai", label: "OpenAI", modelPlaceholder: "text-embedding-3-small", keyPlaceholder: "sk-..." },
];

function reportSaveFailure(e: unknown) {
  console.error("Failed to save settings:", e);
  void notify("Failed to save settings", "");
}

export function GeneralTab() {
  const updates = useUpdateCheck();
  const [config, setConfig] = useAtom(modelConfigAtom);
  const setSettingsRow = useSetAtom(settingsRowAtom);
  const saveModelConfig = useSetAtom(saveModelConfigAtom);
  const [rowRead, setRowRead] = useState(false);
  const editWaiting = useRef(false);
  const client = usePostgrest();
  // The row a save writes into, and whether its older members still hold keys in the clear.
  const loadedRow = useRef<{ id: string; olderKeys: boolean } | null>(null);
  const settings = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);

  useEffect(() => {
    const row = settings.data;
    if (!settings.isSuccess || !row) return;
    let current = true;
    void (async () => {
      try {
        const keys = await readApiKeys();
        if (!current) return;
        setSettingsRow(row);
        loadedRow.current = { id: row.id, olderKeys: hasOlderKeys(row.meta) };
        // A read that lands while an edit waits for its save would throw the edit away.
        if (!editWaiting.current) setConfig(readSettingsModelConfig(row, keys));
        setRowRead(true);
      } catch (e) {
        // Saving without the stored keys would erase them, so nothing is saved until a read works.
        console.error("Error loading settings:", e);
      }
    })();
    return () => {
      current = false;
    };
  }, [settings.isSuccess, settings.data, settings.dataUpdatedAt, setSettingsRow, setConfig]);

  const save = useRef<(c: ModelConfig) => void>(() => {});
  save.current = (c: ModelConfig) => {
    saveModelConfig(c)
      .then(async () => {
        const loaded = loadedRow.current;
        if (!loaded?.olderKeys) return;
        loaded.olderKeys = false;
        await removeOlderKeys(client, loaded.id).catch((e: unknown) => {
          loaded.olderKeys = true;
          throw e;
        });
      })
      .catch(reportSaveFailure);
  };

  // Loading the row counts as a change: the configuration read is written back once.
  const unsaved = useRef<ModelConfig | null>(null);
  useEffect(() => {
    if (!rowRead) return;
    unsaved.current = config;
    const timer = setTimeout(() => {
      unsaved.current = null;
      editWaiting.current = false;
      save.current(config);
    }, SAVE_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [rowRead, config]);
  // Leaving the tab rebuilds it later: an edit still waiting for its pause is saved now.
  useEffect(
    () => () => {
      if (unsaved.current) save.current(unsaved.current);
    },
    [],
  );

  const checks = useOllamaModelChecks(config, rowRead);
  const assistantPull = useModelPull(checks.setAssistantPresent);
  const embeddingPull = useModelPull(checks.setEmbeddingPresent);

  const change = (f: (c: ModelConfig) => ModelConfig) => {
    editWaiting.current = true;
    setConfig(f);
  };
  const edit = (name: BlockName) => ({
    onProvider: (v: string) => change((c) => setProvider(c, name, v)),
    onOllamaUrl: (v: string) => change((c) => setOllamaUrl(c, name, v)),
    onModel: (v: string) => change((c) => setModel(c, name, v)),
    onApiKey: (v: string) => change((c) => setApiKey(c, name, v)),
  });
  const a = config.assistant.options.ollama;
  const e = config.embedding.options.ollama;

  return (
    <div className="flex flex-col gap-4 px-4 py-4">
      <ModelConfigBanner />
      <UpdateRow
        version={updates.update?.version ?? null}
        error={updates.error}
        checking={updates.checking}
        installing={updates.installing}
        lastChecked={updates.lastChecked}
        onInstall={() => void updates.install()}
        onRetry={() => void updates.check()}
      />
      <ModelBlock
        heading="Assistant Model"
        layout="rows"
        hostedStatus="API-based"
        providers={ASSISTANT_PROVIDERS}
        block={config.assistant}
        check={checks.check}
        present={checks.assistantPresent}
        pulling={assistantPull.pulling}
        progress={assistantPull.progress}
        pullPlacement="inline"
        {...edit("assistant")}
        onPull={() => void assistantPull.pull(a.model, a.url)}
      />
      <ModelBlock
        heading="Embedding Model"
        layout="rows"
        hostedStatus="API-based"
        providers={EMBEDDING_PROVIDERS}
        block={config.embedding}
        check={checks.check}
        present={checks.embeddingPresent}
        pulling={embeddingPull.pulling}
        progress={embeddingPull.progress}
        pullPlacement="below"
        {...edit("embedding")}
        onPull={() => void embeddingPull.pull(e.model, e.url)}
      />
    </div>
  );
}
