// One hit of `search_fts`.
export interface SearchResult {
  id: string;
  content: string | null;
  content_highlighted: string | null;
  meta: Record<string, unknown> | null;
  /** The full-text rank; null when it was not a finite number. */
  score: number | null;
}
