import type { SearchResult } from "@/lib/search-result";

export function hit(id: string, score: number | null, content = `content of ${id}`): SearchResult {
  return { id, content, content_highlighted: content, meta: {}, score };
}
