// One hit of `search_fts`.
import type { ItemId } from "./ids";

export interface SearchResult {
  id: ItemId;
  content: string | null;
  content_highlighted: string | null;
  meta: Record<string, unknown> | null;
  /** The full-text rank; null when it was not a finite number. */
  score: number | null;
}
