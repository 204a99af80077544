// Advanced: developer mode and, while it is on, the native application state.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { AppStateDebugBox, type AppStateDebug } from "@/components/app-state-debug";
import { SettingsRow } from "@/components/settings-row";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { SmoothButton } from "@/components/smooth-button";
import { GatewayError } from "@/gateway/client";
import { notify } from "@/lib/notify";
import { invoke } from "@/shell/commands";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { readDeveloperMode, saveDeveloperMode } from "./developer-mode";

const SAVE_PAUSE_MS = 500;

export function AdvancedTab() {
  const client = usePostgrest();
  const queryClient = useQueryClient();
  const settings = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);
  const [developerMode, setDeveloperMode] = useState(false);
  const [debugInfo, setDebugInfo] = useState<AppStateDebug | null>(null);
  const [loadingDebug, setLoadingDebug] = useState(false);
  const pendingSave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    // A read that lands while a change waits to be saved would undo the user's click.
    if (settings.isSuccess && pendingSave.current === undefined) setDeveloperMode(readDeveloperMode(settings.data));
  }, [settings.isSuccess, settings.data, settings.dataUpdatedAt]);

  const change = (enabled: boolean) => {
    setDeveloperMode(enabled);
    clearTimeout(pendingSave.current);
    // The timer outlives the tab, so a change made just before switching tabs is still saved.
    pendingSave.current = setTimeout(() => {
      pendingSave.current = undefined;
      saveDeveloperMode(client, enabled)
        .then((row) => queryClient.setQueryData([...SETTINGS_ROW_QUERY_KEY], row))
        .catch((e: unknown) => {
          if (e instanceof GatewayError) void notify("Error saving settings", e.message);
          else console.error("Failed to save settings:", e);
        });
    }, SAVE_PAUSE_MS);
  };

  const loadDebugInfo = async () => {
    setLoadingDebug(true);
    try {
      setDebugInfo(await invoke<AppStateDebug>("get_app_state_debug"));
    } catch (e) {
      console.error("Failed to load debug info:", e);
      void notify("Failed to load debug info", (e instanceof Error ? e.message : "") || "Unknown error");
    } finally {
      setLoadingDebug(false);
    }
  };

  useEffect(() => {
    if (developerMode) void loadDebugInfo();
    // Only turning developer mode on loads the info.
  }, [developerMode]);

  return (
    <div className="flex flex-col gap-4 px-4 py-4">
      <SettingsRow label="Developer Mode">
        {(id) => (
          <label className="flex items-center gap-2 pt-1 text-sm text-gray-100">
            <input
              id={id}
              type="checkbox"
              className="size-4 accent-blue-500"
              checked={developerMode}
              onChange={(e) => change(e.target.checked)}
            />
            Enable developer mode
          </label>
        )}
      </SettingsRow>
      {developerMode ? (
        <SettingsRow label="App State Debug">
          <SmoothButton
            className="h-7 self-start text-xs text-gray-50"
            disabled={loadingDebug}
            onClick={() => void loadDebugInfo()}
          >
            {loadingDebug ? "Loading..." : "Refresh Debug Info"}
          </SmoothButton>
          {debugInfo ? <AppStateDebugBox info={debugInfo} /> : null}
        </SettingsRow>
      ) : null}
    </div>
  );
}
