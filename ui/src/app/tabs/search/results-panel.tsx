// The hits of the last search, memoised on its inputs so typing does not render it again.
import { memo, useEffect, useRef } from "react";
import { ItemCard } from "@/components/item-card";
import { SmoothButton } from "@/components/smooth-button";
import { hasMoreResults } from "@/lib/search-query";
import type { SearchResult } from "@/lib/search-result";

export interface ResultsPanelProps {
  results: SearchResult[];
  busy: boolean;
  error: string | null;
  submittedText: string;
  limit: number;
  /** Hits carry no creation time: their cards count from the time of the search. */
  searchTime: string;
  onShowMore: () => void;
}

export const ResultsPanel = memo(function ResultsPanel({
  results,
  busy,
  error,
  submittedText,
  limit,
  searchTime,
  onShowMore,
}: ResultsPanelProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [results, busy]);

  return (
    <div ref={ref} className="flex flex-col gap-2 px-4 pb-4">
      {error !== null && (
        <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm [overflow-wrap:anywhere] text-red-400">
          {error}
        </div>
      )}
      {busy ? (
        <div className="flex justify-center py-6" aria-label="Searching">
          <div className="size-5 animate-spin rounded-full border-2 border-gray-600 border-t-gray-200" />
        </div>
      ) : results.length > 0 ? (
        <>
          <div className="text-xs [overflow-wrap:anywhere] text-gray-400">
            Found {results.length} results for "{submittedText}"
          </div>
          {results.map((hit) => (
            <ItemCard key={hit.id} item={{ ...hit, created_at: searchTime }} />
          ))}
          {hasMoreResults(results.length, limit) && (
            <div className="flex justify-center pt-1">
              <SmoothButton className="h-7 text-xs" onClick={onShowMore}>
                Show more results
              </SmoothButton>
            </div>
          )}
        </>
      ) : (
        submittedText !== "" && (
          <div className="py-6 text-center text-sm [overflow-wrap:anywhere] text-gray-400">No results found for "{submittedText}"</div>
        )
      )}
    </div>
  );
});
