// What the Search page sends to `search_fts`: the words of the input, any of them matching.

/** Trims the text and joins its white-space separated words with " OR ". */
export function toSearchQuery(text: string): string {
  return text
    .trim()
    .split(/\s+/u)
    .filter((w) => w.length > 0)
    .join(" OR ");
}

export const SEARCH_LIMIT_START = 10;
export const SEARCH_LIMIT_STEP = 10;

/** A full page of hits means there may be more behind it. */
export function hasMoreResults(hitCount: number, limit: number): boolean {
  return hitCount >= limit;
}
