// The plugin screens' writes through the gateway.
import type { PostgrestClient as GatewayClient } from "@supabase/postgrest-js";
import type { PluginId } from "./plugin-types";
import { metaWithRememberedInputs, type RunInputs } from "./run-inputs";

export interface GatewayFailure {
  message: string;
}

const nowIso = () => new Date().toISOString();

/** Renames the plugin: its name and updated_at, nothing else. */
export async function renamePlugin(client: GatewayClient, pid: PluginId, name: string): Promise<GatewayFailure | null> {
  const { error } = await client.from("plugins").update({ name, updated_at: nowIso() }).eq("id", pid);
  return error;
}

/** Deletes the plugin row; the schema deletes its runs with it. */
export async function deletePlugin(client: GatewayClient, pid: PluginId): Promise<GatewayFailure | null> {
  const { error } = await client.from("plugins").delete().eq("id", pid);
  return error;
}

const REMEMBER_ATTEMPTS = 5;

/**
 * Writes or removes the remembered run inputs, changing only `meta.inputs`. The meta is read
 * right before the write, and the write only lands while `updated_at` is still the one read,
 * so a saved state that a finishing run writes into the same meta in between is kept.
 */
export async function writeRememberedInputs(
  client: GatewayClient,
  pid: PluginId,
  remember: boolean,
  inputs: RunInputs,
): Promise<void> {
  for (let attempt = 0; attempt < REMEMBER_ATTEMPTS; attempt++) {
    const read = await client.from("plugins").select("meta,updated_at").eq("id", pid).single();
    if (read.error) throw new Error(read.error.message);
    const row = read.data as { meta: unknown; updated_at: string };
    const meta = metaWithRememberedInputs(row.meta, remember, inputs);
    if (!meta) return;
    const write = await client
      .from("plugins")
      .update({ meta, updated_at: nowIso() })
      .eq("id", pid)
      .eq("updated_at", row.updated_at)
      .select("id");
    if (write.error) throw new Error(write.error.message);
    if ((write.data ?? []).length > 0) return;
  }
  throw new Error("The plugin kept changing while its inputs were saved");
}
