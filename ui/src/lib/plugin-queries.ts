// The gateway reads of the plugin screens, keyed for the window's query cache.
import type { PostgrestClient as GatewayClient } from "@supabase/postgrest-js";
import type { PluginId, PluginRow, RunRow } from "./plugin-types";

/** A gateway answer as the query hook reads it. */
export type Answer<T> = PromiseLike<{ data: T | null; error: { message: string; code?: string } | null }>;

export const PLUGINS_KEY = ["plugins"] as const;
export const RUNS_KEY = ["runs"] as const;

export function readPlugins(client: GatewayClient): Answer<PluginRow[]> {
  return client.from("plugins").select("*").order("created_at", { ascending: false }).overrideTypes<PluginRow[], { merge: false }>();
}

export function readRuns(client: GatewayClient): Answer<RunRow[]> {
  return client
    .from("runs")
    .select("id,plugin_id,state,updated_at,meta")
    .order("updated_at", { ascending: false })
    .overrideTypes<RunRow[], { merge: false }>();
}

export function readPlugin(client: GatewayClient, pid: PluginId): Answer<PluginRow> {
  return client.from("plugins").select("*").eq("id", pid).single() as unknown as Answer<PluginRow>;
}

export function readLatestRun(client: GatewayClient, pid: PluginId): Answer<RunRow | null> {
  return client
    .from("runs")
    .select("*")
    .eq("plugin_id", pid)
    .order("updated_at", { ascending: false })
    .limit(1)
    .maybeSingle() as unknown as Answer<RunRow | null>;
}

/** The `pid` of this window's address. */
export function pidFromLocation(search = window.location.search): PluginId | undefined {
  const pid = new URLSearchParams(search).get("pid");
  return pid ? (pid as PluginId) : undefined;
}

/** The folder of a file chosen inside a plugin folder: the path up to its last "/". */
export function folderOfChosenFile(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(0, slash);
}
