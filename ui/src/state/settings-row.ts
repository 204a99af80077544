// The single settings row as the pages read it through the gateway.
import type { GatewayClient } from "@/gateway/client";

export interface SettingsRow {
  id: string;
  ollama_url: string | null;
  ollama_model: string | null;
  meta: Record<string, unknown>;
  created_at: string;
  updated_at: string;
}

/** One cache entry for the row, shared by every reader in the window. */
export const SETTINGS_ROW_QUERY_KEY = ["settings", "row"] as const;

export function readSettingsRow(client: GatewayClient) {
  return client.from("settings").select("*").limit(1).single<SettingsRow>();
}
