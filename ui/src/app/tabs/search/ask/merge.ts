import type { SearchResult } from "@/lib/search-result";

export const MAX_SOURCES = 20;

/**
 * One hit per item over all the queries' hits (in query order): an item keeps the place
 * where it first appeared and the data of its last hit; then best score first, equal
 * scores in that order, at most 20.
 */
export function mergeHits(hitLists: readonly (readonly SearchResult[])[]): SearchResult[] {
  const byId = new Map<string, SearchResult>();
  for (const hits of hitLists) {
    for (const hit of hits) {
      // Map keeps the first insertion's position when a key is set again.
      byId.set(hit.id, hit);
    }
  }
  const rank = (h: SearchResult) => h.score ?? Number.NEGATIVE_INFINITY;
  return [...byId.values()].sort((a, b) => rank(b) - rank(a) || 0).slice(0, MAX_SOURCES);
}
