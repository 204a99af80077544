// The items of one collection, newest first, in pages of 20 as the user scrolls.
import { useCallback, useMemo } from "react";
import type { CollectionId } from "@/lib/ids";
import { TooltipProvider } from "@/components/tooltip";
import { ItemsList } from "./items-list";
import { useCollectionItems } from "./use-collection-items";

function Centered({ title, text }: { title: string; text?: string }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 p-4 text-center">
      <div className="text-sm font-semibold text-gray-100">{title}</div>
      {text !== undefined && <div className="text-xs text-gray-400">{text}</div>}
    </div>
  );
}

export default function CollectionItemsPage() {
  const cid = useMemo(() => (new URLSearchParams(window.location.search).get("cid") ?? "") as CollectionId, []);
  const query = useCollectionItems(cid);
  const items = useMemo(() => query.data?.pages.flat() ?? [], [query.data]);
  const { fetchNextPage } = query;
  const next = useCallback(() => void fetchNextPage(), [fetchNextPage]);

  let body;
  if (query.isPending) body = <Centered title="Loading items..." />;
  else if (query.isError && !query.data) body = <Centered title="Error loading items" text={query.error.message || "Unknown error"} />;
  else if (items.length === 0) body = <Centered title="No items found" text="This collection is empty" />;
  else
    body = (
      <>
        <ItemsList
          items={items}
          hasNextPage={query.hasNextPage}
          isFetchingNextPage={query.isFetchingNextPage}
          fetchNextPage={next}
          nextPageError={query.isFetchNextPageError ? query.error : null}
        />
        {query.isRefetching && !query.isFetchingNextPage && (
          <div className="py-1 text-center text-xs text-gray-400">Updating...</div>
        )}
      </>
    );

  return (
    <TooltipProvider>
      <div className="flex min-h-0 flex-1 flex-col">{body}</div>
    </TooltipProvider>
  );
}
