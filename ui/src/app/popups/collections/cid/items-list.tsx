// A virtualised list of item cards: only the rows in view and five on each side are drawn,
// each first assumed 120 px high and then measured. A next page that failed (after its
// retries) shows its error in the last row and is read again only once the user has scrolled
// away from the end and back to it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef } from "react";
import { ItemCard } from "@/components/item-card";
import { shouldLoadMore } from "./paging";
import type { ItemRow } from "./use-collection-items";

export interface ItemsListProps {
  items: ItemRow[];
  hasNextPage: boolean;
  isFetchingNextPage: boolean;
  fetchNextPage: () => void;
  /** The failure of the last next-page read, once its retries are spent. */
  nextPageError: Error | null;
}

export function ItemsList({ items, hasNextPage, isFetchingNextPage, fetchNextPage, nextPageError }: ItemsListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length + (hasNextPage ? 1 : 0),
    getScrollElement: () => scroller.current,
    estimateSize: () => 120,
    overscan: 5,
  });
  const rows = virtualizer.getVirtualItems();
  const lastRenderedIndex = rows[rows.length - 1]?.index;
  // The rows in view, without the overscan: is the last row (the error's) on screen?
  const endInView = virtualizer.range !== null && virtualizer.range.endIndex >= items.length;
  const leftEndSinceFailure = useRef(false);

  useEffect(() => {
    if (isFetchingNextPage) return;
    if (nextPageError) {
      if (!endInView) leftEndSinceFailure.current = true;
      if (!leftEndSinceFailure.current || !endInView) return;
    }
    leftEndSinceFailure.current = false;
    if (shouldLoadMore({ lastRenderedIndex, loadedCount: items.length, hasNextPage, isFetchingNextPage })) {
      fetchNextPage();
    }
  }, [lastRenderedIndex, items.length, hasNextPage, isFetchingNextPage, fetchNextPage, nextPageError, endInView]);

  return (
    <div ref={scroller} data-items-scroller className="min-h-0 flex-1 overflow-y-auto px-2">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {rows.map((row) => {
          const item = items[row.index];
          return (
            <div
              key={row.key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full p-1"
              style={{ transform: `translateY(${row.start}px)` }}
            >
              {item ? (
                <ItemCard item={item} score={false} />
              ) : nextPageError && !isFetchingNextPage ? (
                <div role="alert" className="flex flex-col items-center gap-0.5 py-3 text-center">
                  <div className="text-sm font-semibold text-gray-100">Error loading items</div>
                  <div className="text-xs [overflow-wrap:anywhere] text-gray-400">
                    {nextPageError.message || "Unknown error"}
                  </div>
                </div>
              ) : (
                <div className="py-3 text-center text-xs text-gray-400">Loading more...</div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
