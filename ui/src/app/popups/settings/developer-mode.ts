// Developer mode lives in meta.advanced.developer_mode of the settings row; its write changes
// that member alone and keeps what the database holds for everything else.
import type { GatewayClient } from "@/gateway/client";
import { updateSettingsRow, type SettingsRow } from "@/state/settings-row";

type Json = Record<string, unknown>;

function object(v: unknown): Json {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Json) : {};
}

export function readDeveloperMode(row: SettingsRow | null | undefined): boolean {
  return object(object(row?.meta).advanced).developer_mode === true;
}

/** Answers the row as written. Gateway failures reject with a GatewayError carrying its message. */
export async function saveDeveloperMode(client: GatewayClient, enabled: boolean): Promise<SettingsRow> {
  const written = await updateSettingsRow(client, null, (stored) => {
    const meta = object(stored.meta);
    return { meta: { ...meta, advanced: { ...object(meta.advanced), developer_mode: enabled } } };
  });
  if (!written) throw new Error("There is no settings row to save developer mode in");
  return written;
}
