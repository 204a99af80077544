// Deleting a collection: its items, the plugins that name it, then the collection, one after
// the other and stopping at the first failure (what was deleted before stays deleted).
import type { GatewayClient } from "@/gateway/client";
import type { CollectionRow } from "./collection";

export function deleteConfirmationText(name: string): string {
  return `Are you sure you want to delete "${name}"?\n\nThis will permanently delete the collection and all items connected to it. This action cannot be undone.`;
}

export type DeleteOutcome = { ok: true; body: string } | { ok: false; body: string };

export async function deleteCollection(client: GatewayClient, row: CollectionRow): Promise<DeleteOutcome> {
  const steps: Array<[string, () => PromiseLike<{ error: { message: string } | null }>]> = [
    ["Failed to delete items", () => client.from("items").delete().eq("collection_id", row.id)],
    ["Failed to delete plugins", () => client.from("plugins").delete().eq("collection_id", row.id)],
    ["Failed to delete collection", () => client.from("collections").delete().eq("id", row.id)],
  ];
  for (const [failure, step] of steps) {
    let message: string | undefined;
    try {
      const { error } = await step();
      if (error) message = error.message || "Unknown error occurred";
    } catch (e) {
      message = e instanceof Error && e.message ? e.message : "Unknown error occurred";
    }
    if (message !== undefined) return { ok: false, body: `${failure}: ${message}` };
  }
  return { ok: true, body: `"${row.name}" and all its items and plugins have been deleted.` };
}
