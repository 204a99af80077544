import { useState } from "react";
import { usePostgrest } from "@/state/use-postgrest";
import { useSingleRunEffect } from "@/hooks/use-single-run-effect";
import { StoreCard } from "@/components/store-card";
import { TooltipProvider } from "@/components/tooltip";
import { notify } from "@/lib/notify";
import { buildAddPluginRequest, defaultCollectionInsert, entryName } from "@/lib/plugin-request";
import type { PluginMetadata } from "@/lib/plugin-types";
import { symbols } from "@/symbols/symbols";
import { invoke } from "@/shell/commands";
import { closeWindow } from "@/shell/windows";
import { StoreDrawer } from "./store-drawer";

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The plugin store: the registry's plugins, one drawer per entry, and installing. */
export default function PluginStorePopup() {
  const client = usePostgrest();
  const [loading, setLoading] = useState(true);
  const [entries, setEntries] = useState<PluginMetadata[]>([]);
  const [shown, setShown] = useState<PluginMetadata | undefined>(undefined);
  // Shared by every entry: a value typed for one plugin's variable goes out with the next add.
  const [entered, setEntered] = useState<ReadonlyMap<string, string>>(new Map());

  useSingleRunEffect(() => {
    void (async () => {
      try {
        await invoke("download_plugins");
        setEntries(await invoke<PluginMetadata[]>("get_plugins_list"));
      } catch (e) {
        console.error("Failed to load the store:", e);
        await notify("Error", "Failed to load available plugins");
      } finally {
        setLoading(false);
      }
    })();
  });

  const add = async (entry: PluginMetadata) => {
    const collection = defaultCollectionInsert(entry);
    if (collection) {
      // A collection of that name may exist already; the plugin is added either way.
      try {
        await client.from("collections").insert(collection);
      } catch (e) {
        console.warn("Default collection not created:", e);
      }
    }
    const request = buildAddPluginRequest(entry, entered);
    try {
      await invoke("add_plugin", { request });
    } catch (e) {
      await notify("Error", `Failed to add plugin: ${errorText(e)}`);
      return;
    }
    await notify("Plugin added", `Plugin ${request.name} added successfully`);
    await closeWindow();
  };

  return (
    <TooltipProvider>
      <div className="flex min-h-0 flex-1 flex-col px-4 pb-4">
        {loading ? (
          <div className="flex flex-1 items-center justify-center">
            <span role="status" aria-label="Loading" className="animate-[spin_3s_linear_infinite] text-2xl text-gray-300">
              {symbols.ProgressIndicator}
            </span>
          </div>
        ) : (
          <div className="grid min-h-0 grid-cols-2 content-start gap-2 overflow-y-auto">
            {entries.map((entry) => (
              <StoreCard key={entry.url || entryName(entry)} entry={entry} onOpen={() => setShown(entry)} />
            ))}
          </div>
        )}
        <StoreDrawer
          entry={shown}
          entered={entered}
          onEnter={(id, value) => setEntered((m) => new Map(m).set(id, value))}
          onAdd={(entry) => void add(entry)}
          onClose={() => setShown(undefined)}
        />
      </div>
    </TooltipProvider>
  );
}
