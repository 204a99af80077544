import { useMemo, useState } from "react";
import { toast } from "sonner";
import { useQueryClient } from "@tanstack/react-query";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { useDeveloperMode } from "@/hooks/use-developer-mode";
import { SmoothButton } from "@/components/smooth-button";
import { PluginCard } from "@/components/plugin-card";
import { TooltipProvider } from "@/components/tooltip";
import { openPopupWindow } from "@/lib/open-popup-window";
import { latestRunsByPlugin } from "@/lib/latest-runs";
import { folderOfChosenFile, PLUGINS_KEY, readPlugins, readRuns, RUNS_KEY } from "@/lib/plugin-queries";
import type { PluginId, PluginRow, RunRow } from "@/lib/plugin-types";
import { ROUTE } from "@/routes";
import { symbols } from "@/symbols/symbols";
import { invoke } from "@/shell/commands";
import { openDialog, message } from "@/shell/dialogs";
import { openUrl } from "@/shell/opener";
import { PLUGIN_DOCS_URL } from "@/config/endpoints";
import { LogDialog } from "./log-dialog";

const TOAST_STYLE = {
  border: "1px solid #434343",
  padding: "3px 5px",
  color: "#c8c8c8",
  background: "#1e1e1e",
} as const;

function openStore() {
  void openPopupWindow(ROUTE.pluginsAdd, "Add Plugin", 500, 400);
}

async function addLocalPlugin(onAdded: () => void) {
  const chosen = await openDialog({
    title: "Select Plugin Folder",
    multiple: false,
    filters: [{ name: "Plugin Files", extensions: ["json", "ts"] }],
  });
  const path = chosen?.[0];
  if (!path) return;
  const id = toast.loading("Adding local plugin...", { style: TOAST_STYLE });
  try {
    await invoke("add_local_plugin", { folderPath: folderOfChosenFile(path) });
    toast.success("Local plugin added successfully!", { id, style: TOAST_STYLE });
    onAdded();
  } catch (e) {
    const text = e instanceof Error ? e.message : typeof e === "string" ? e : "";
    toast.error(`Failed to add local plugin: ${text}`, { id, style: TOAST_STYLE });
    await message(`Error: ${text || "Unknown error occurred"}`, { title: "Error adding local plugin", kind: "error" });
  }
}

/** The installed plugins with their latest runs. */
export default function PluginsTab() {
  const developerMode = useDeveloperMode();
  const queryClient = useQueryClient();
  const plugins = useGatewayQuery<PluginRow[]>([...PLUGINS_KEY], readPlugins);
  const runs = useGatewayQuery<RunRow[]>([...RUNS_KEY], readRuns);
  const latest = useMemo(() => latestRunsByPlugin(runs.data ?? []), [runs.data]);
  const [logsOpenFor, setLogsOpenFor] = useState<PluginId | undefined>(undefined);
  // A card's dialog is mounted from its first opening on (then it keeps the log it read), so
  // a hundred cards do not each mount a closed dialog.
  const [logsOpened, setLogsOpened] = useState<ReadonlySet<PluginId>>(() => new Set());
  const showLogs = (id: PluginId) => {
    setLogsOpened((opened) => (opened.has(id) ? opened : new Set(opened).add(id)));
    setLogsOpenFor(id);
  };
  const list = plugins.data ?? [];

  return (
    <TooltipProvider>
      <div className="flex min-h-0 flex-1 flex-col gap-2 px-4 pb-4">
        <div className="flex items-center justify-end gap-2">
          {developerMode && (
            <SmoothButton onClick={() => void addLocalPlugin(() => void queryClient.invalidateQueries({ queryKey: PLUGINS_KEY }))}>
              Add Local Plugin
            </SmoothButton>
          )}
          <a
            href={PLUGIN_DOCS_URL}
            onClick={(e) => {
              e.preventDefault();
              void openUrl(PLUGIN_DOCS_URL);
            }}
            className="rounded-md px-2 text-sm font-semibold leading-7 text-gray-200 hover:text-gray-50"
          >
            Plugin Docs
          </a>
          <SmoothButton accented onClick={openStore}>
            <span className="mr-1">{symbols.Plus}</span>Add Plugin
          </SmoothButton>
        </div>
        <section className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto rounded-xl bg-gray-950/60 p-4 *:shrink-0">
          <p className="text-sm text-gray-300">Add plugins to populate your memories.</p>
          {list.length === 0 ? (
            <div className="flex flex-1 flex-col items-center justify-center gap-3">
              <p className="text-sm text-gray-400">No plugins installed</p>
              <SmoothButton accented onClick={openStore}>
                Add your first plugin
              </SmoothButton>
            </div>
          ) : (
            <div className="grid grid-cols-2 gap-3">
              {list.map((plugin) => {
                const run = latest.get(plugin.id);
                return (
                  <PluginCard
                    key={plugin.id}
                    plugin={plugin}
                    latestRun={run}
                    onOpenDetails={() => void openPopupWindow(`${ROUTE.pluginDetails}?pid=${plugin.id}`, "Plugin Details", 400, 500)}
                    onShowLogs={() => showLogs(plugin.id)}
                    onRun={() => void openPopupWindow(`${ROUTE.pluginRun}?pid=${plugin.id}`, "Run Plugin", 400, 500, { dragDropEnabled: true })}
                  >
                    {run && logsOpened.has(plugin.id) && (
                      <LogDialog
                        pluginName={plugin.name}
                        run={run}
                        open={logsOpenFor === plugin.id}
                        onOpenChange={(open) => setLogsOpenFor(open ? plugin.id : undefined)}
                      />
                    )}
                  </PluginCard>
                );
              })}
            </div>
          )}
        </section>
      </div>
    </TooltipProvider>
  );
}
