// General: the application update and the model configuration, saved as it is edited.
import { useQueryClient } from "@tanstack/react-query";
import { useAtom, useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useRef, useState } from "react";
import { ModelConfigBanner } from "@/components/model-config-banner";
import { useModelPull, useOllamaModelChecks } from "@/state/model-checks";
import { setApiKey, setModel, setOllamaUrl, setProvider, type BlockName } from "@/state/model-config-edits";
import { ModelBlock, type ProviderChoice } from "@/components/model-block";
import { SettingsRow } from "@/components/settings-row";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { UpdateRow } from "@/components/update-row";
import { notify } from "@/lib/notify";
import {
  keychainAtom,
  keychainEntryOf,
  KeychainError,
  modelConfigAtom,
  readApiKeysAtom,
  saveModelConfigAtom,
  settingsRowAtom,
  type ModelConfig,
} from "@/state/model-config";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { hasOlderKeys, readSettingsModelConfig, removeOlderKeys } from "@/state/model-config";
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
  // A key the keychain would not give or take is the user's to mend: say what the keyring said.
  void notify("Failed to save settings", e instanceof KeychainError ? e.message : "");
}

interface Edit {
  n: number;
  apply: (c: ModelConfig) => ModelConfig;
}

export function GeneralTab() {
  const updates = useUpdateCheck();
  const [config, setConfig] = useAtom(modelConfigAtom);
  const keychain = useAtomValue(keychainAtom);
  const setSettingsRow = useSetAtom(settingsRowAtom);
  const saveModelConfig = useSetAtom(saveModelConfigAtom);
  const readApiKeys = useSetAtom(readApiKeysAtom);
  const store = useStore();
  const queryClient = useQueryClient();
  const [rowRead, setRowRead] = useState(false);
  // The edits not yet known to be saved, in order. Each read of the row shows them on top of
  // what it read, so an edit made before the first read, or while a save is under way, is kept.
  const edits = useRef<Edit[]>([]);
  const editCount = useRef(0);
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
        const read = edits.current.reduce((c, e) => e.apply(c), readSettingsModelConfig(row, keys));
        // The same configuration again is no change, so the row a save wrote is not written back.
        setConfig((shown) => (JSON.stringify(shown) === JSON.stringify(read) ? shown : read));
        setRowRead(true);
      } catch (e) {
        console.error("Error loading settings:", e);
      }
    })();
    return () => {
      current = false;
    };
  }, [settings.isSuccess, settings.data, settings.dataUpdatedAt, readApiKeys, setSettingsRow, setConfig]);

  const save = useRef<(c: ModelConfig, upTo: number) => void>(() => {});
  save.current = (c: ModelConfig, upTo: number) => {
    saveModelConfig(c)
      .then(async () => {
        edits.current = edits.current.filter((e) => e.n > upTo);
        // The cache holds the row as written: a tab built again later must not load the row
        // from before the save and write that back.
        const written = store.get(settingsRowAtom);
        if (written) queryClient.setQueryData([...SETTINGS_ROW_QUERY_KEY], written);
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

  // Nothing is saved before the row and the keys have been read. Loading the row counts as a
  // change: the configuration read is written back once.
  const unsaved = useRef<{ config: ModelConfig; upTo: number } | null>(null);
  useEffect(() => {
    if (!rowRead) return;
    const pending = { config, upTo: editCount.current };
    unsaved.current = pending;
    const timer = setTimeout(() => {
      unsaved.current = null;
      save.current(pending.config, pending.upTo);
    }, SAVE_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [rowRead, config]);
  // Leaving the tab rebuilds it later: an edit still waiting for its pause is saved now.
  useEffect(
    () => () => {
      if (unsaved.current) save.current(unsaved.current.config, unsaved.current.upTo);
    },
    [],
  );

  const checks = useOllamaModelChecks(config, rowRead);
  const assistantPull = useModelPull(checks.setAssistantPresent);
  const embeddingPull = useModelPull(checks.setEmbeddingPresent);

  const change = (apply: (c: ModelConfig) => ModelConfig) => {
    edits.current.push({ n: ++editCount.current, apply });
    setConfig(apply);
  };
  const edit = (name: BlockName) => {
    // The fields shown are those of the provider selected now; a later read must not move the
    // edit to another provider.
    const provider = config[name].selected;
    return {
      onProvider: (v: string) => change((c) => setProvider(c, name, v)),
      onOllamaUrl: (v: string) => change((c) => setOllamaUrl(c, name, v)),
      onModel: (v: string) => change((c) => setModel(c, name, v, provider)),
      onApiKey: (v: string) => change((c) => setApiKey(c, name, v, provider)),
    };
  };
  // A key the keychain would not give shows as the keyring's message, under its block.
  const unreadKey = (name: BlockName) => {
    const entry = keychainEntryOf(name, config[name].selected);
    const known = entry ? keychain[entry] : undefined;
    return known && "failed" in known ? (
      <SettingsRow>
        <p className="text-xs break-words text-red-500">{known.failed}</p>
      </SettingsRow>
    ) : null;
  };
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
      >
        {unreadKey("assistant")}
      </ModelBlock>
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
      >
        {unreadKey("embedding")}
      </ModelBlock>
    </div>
  );
}
