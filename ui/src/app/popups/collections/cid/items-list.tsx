// A virtualised list of item cards: only the rows in view and five on each side are drawn,
// each first assumed 120 px high and then measured.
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
}

export function ItemsList({ items, hasNextPage, isFetchingNextPage, fetchNextPage }: ItemsListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length + (hasNextPage ? 1 : 0),
    getScrollElement: () => scroller.current,
    estimateSize: () => 120,
    overscan: 5,
  });
  const rows = virtualizer.getVirtualItems();
  const lastRenderedIndex = rows[rows.length - 1]?.index;

  useEffect(() => {
    if (shouldLoadMore({ lastRenderedIndex, loadedCount: items.length, hasNextPage, isFetchingNextPage })) {
      fetchNextPage();
    }
  }, [lastRenderedIndex, items.length, hasNextPage, isFetchingNextPage, fetchNextPage]);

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
