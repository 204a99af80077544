// Developer mode lives in meta.advanced.developer_mode of the settings row; its write changes
// that member alone and keeps what the database holds for everything else.
import { GatewayError, type GatewayClient } from "@/gateway/client";
import type { SettingsRow } from "@/state/model-config";

type Json = Record<string, unknown>;

function object(v: unknown): Json {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Json) : {};
}

export function readDeveloperMode(row: SettingsRow | null | undefined): boolean {
  return object(object(row?.meta).advanced).developer_mode === true;
}

/** Answers the row as written. Gateway failures reject with a GatewayError carrying its message. */
export async function saveDeveloperMode(client: GatewayClient, enabled: boolean): Promise<SettingsRow> {
  const current = await client.from("settings").select("*").limit(1).maybeSingle<SettingsRow>();
  if (current.error) throw new GatewayError(current.error.message, current.error.code);
  if (!current.data) throw new Error("There is no settings row to save developer mode in");
  const meta = object(current.data.meta);
  const advanced = { ...object(meta.advanced), developer_mode: enabled };
  const written = await client
    .from("settings")
    .update({ meta: { ...meta, advanced } })
    .eq("id", current.data.id)
    .select()
    .single<SettingsRow>();
  if (written.error) throw new GatewayError(written.error.message, written.error.code);
  return written.data;
}
