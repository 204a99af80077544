import { useState } from "react";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { SmoothButton } from "@/components/smooth-button";
import { PluginIconSquare } from "@/components/plugin-icon-square";
import { RunStateDot } from "@/components/run-state-dot";
import { TooltipProvider } from "@/components/tooltip";
import { notify } from "@/lib/notify";
import { pidFromLocation, readLatestRun, readPlugin } from "@/lib/plugin-queries";
import { deletePlugin, renamePlugin } from "@/lib/plugin-writes";
import { storeLook, type PluginId, type PluginRow, type RunRow } from "@/lib/plugin-types";
import { runStatusText } from "@/lib/status-text";
import { symbols } from "@/symbols/symbols";
import { confirm, message } from "@/shell/dialogs";
import { closeWindow } from "@/shell/windows";
import { PluginName } from "./plugin-name";

function InfoLine({ label, value }: { label: string; value: string | number }) {
  return (
    <p className="flex gap-2 text-sm">
      <span className="text-gray-400">{label}</span>
      <span className="lirn-selectable min-w-0 truncate text-gray-100">{value}</span>
    </p>
  );
}

const localDate = (text: string) => new Date(text).toLocaleDateString();

function Details({ pid }: { pid: PluginId }) {
  const client = usePostgrest();
  const plugin = useGatewayQuery<PluginRow>(["plugin", pid], (c) => readPlugin(c, pid));
  const latest = useGatewayQuery<RunRow | null>(["latest-run", pid], (c) => readLatestRun(c, pid));
  const [deleting, setDeleting] = useState(false);
  const row = plugin.data;
  if (!row) return <p className="p-4 text-sm text-gray-400">Loading plugin...</p>;
  const { icon, bg } = storeLook(row.meta);
  const run = latest.data ?? undefined;

  const save = async (name: string) => {
    const error = await renamePlugin(client, pid, name);
    if (error) {
      await notify("Error updating plugin", `Failed to update plugin name: ${error.message}`);
      return error.message;
    }
    void plugin.refetch();
    return null;
  };

  const remove = async () => {
    const yes = await confirm(`Are you sure you want to delete "${row.name}"? This action cannot be undone.`, {
      title: "Delete Plugin",
      kind: "warning",
    });
    if (!yes) return;
    setDeleting(true);
    const error = await deletePlugin(client, pid);
    if (error) {
      setDeleting(false);
      await message(`Error: ${error.message}`, { title: "Error deleting plugin", kind: "error" });
      return;
    }
    await notify("Plugin deleted", "Plugin deleted successfully");
    setTimeout(() => void closeWindow(), 1000);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 pb-4 *:shrink-0">
      <header className="flex items-center gap-3">
        <PluginIconSquare icon={icon} bg={bg} fallbackBg="#333" size={40} />
        <div className="flex min-w-0 flex-1 flex-col">
          <PluginName storedName={row.name} save={save} />
          {run && (
            <span className="flex items-center gap-1.5 text-xs text-gray-300">
              <RunStateDot state={run.state} />
              {runStatusText(run)}
            </span>
          )}
        </div>
      </header>
      <section className="flex flex-col gap-1 rounded-lg bg-gray-900/80 p-3">
        <h2 className="mb-1 text-sm font-semibold text-gray-50">Plugin Information</h2>
        <InfoLine label="Type:" value={row.type || "Not specified"} />
        <InfoLine label="Priority:" value={row.priority ?? 3} />
        <InfoLine label="Entry File:" value={row.entry_file || "index.ts"} />
        {row.cron && <InfoLine label="Schedule:" value={row.cron} />}
        <InfoLine label="Created:" value={localDate(row.created_at)} />
        <InfoLine label="Last Updated:" value={localDate(row.updated_at)} />
      </section>
      <p className="text-xs text-gray-400">More settings coming soon...</p>
      <div className="mt-auto flex">
        <SmoothButton red disabled={deleting} onClick={() => void remove()} className="flex items-center gap-1">
          <span aria-hidden>{symbols.Trash}</span>
          {deleting ? "Deleting..." : "Delete Plugin"}
        </SmoothButton>
      </div>
    </div>
  );
}

/** One installed plugin: its latest run, its settings, renaming and deleting. */
export default function PluginDetailsPopup() {
  const pid = pidFromLocation();
  if (!pid) return <p className="p-4 text-sm text-gray-400">Loading plugin...</p>;
  return (
    <TooltipProvider>
      <Details pid={pid} />
    </TooltipProvider>
  );
}
