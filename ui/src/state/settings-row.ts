// The single settings row as the pages read it through the gateway.
import { unwrap, type GatewayClient } from "@/gateway/client";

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

/** What one writer changes in the settings row: some of its columns. */
export type SettingsChange = Partial<Pick<SettingsRow, "meta" | "ollama_url">>;

const WRITE_ATTEMPTS = 5;

export const SETTINGS_KEPT_CHANGING_MESSAGE = "The settings kept changing while they were saved, so nothing was written.";

/**
 * Writes what `change` makes of the stored row into the settings row `id` (the single row when
 * `id` is null; a change of null writes nothing), and answers the row as written, or null when
 * there is no such row. The row is read right before the write, and the write lands only while
 * `meta` is still as read: when another writer stored something in between, the change is made
 * again on what it stored, so no writer undoes the members of another. (`updated_at` is no
 * guard here: no writer of this row sets it, and every other column keeps its stored value.)
 */
export async function updateSettingsRow(
  client: GatewayClient,
  id: string | null,
  change: (stored: SettingsRow) => SettingsChange | null,
): Promise<SettingsRow | null> {
  for (let attempt = 0; attempt < WRITE_ATTEMPTS; attempt++) {
    const read = client.from("settings").select("*");
    const stored = unwrap(await (id === null ? read.limit(1) : read.eq("id", id)).maybeSingle<SettingsRow>());
    if (!stored) return null;
    const changed = change(stored);
    if (!changed) return stored;
    const written = unwrap(
      await client
        .from("settings")
        .update(changed)
        .eq("id", stored.id)
        .eq("meta", JSON.stringify(stored.meta))
        .select("*"),
    ) as SettingsRow[];
    if (written.length > 0) return written[0]!;
  }
  throw new Error(SETTINGS_KEPT_CHANGING_MESSAGE);
}
