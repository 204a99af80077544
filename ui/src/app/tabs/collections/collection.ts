// A row of `collections` as the Collections pages read it.
import type { CollectionId } from "@/lib/ids";

export interface CollectionRow {
  id: CollectionId;
  name: string;
  meta: Record<string, unknown> | null;
  is_deletable: boolean | null;
  created_at: string;
  updated_at: string;
}

export const COLLECTIONS_QUERY_KEY = ["gateway", "collections"];

export function collectionColor(row: CollectionRow): string | undefined {
  const color = row.meta?.color;
  return typeof color === "string" && color !== "" ? color : undefined;
}
