// The collection's items, newest first, 20 rows a page; loaded pages are read again when the
// window regains focus, and a failed read is tried again after 1, 2 and 4 s.
import { useInfiniteQuery } from "@tanstack/react-query";
import { unwrap } from "@/gateway/client";
import type { CardItem } from "@/components/item-card";
import type { CollectionId } from "@/lib/ids";
import { usePostgrest } from "@/state/use-postgrest";
import { ITEMS_RETRIES, itemsRetryDelay, nextPage, pageRange } from "./paging";

export interface ItemRow extends CardItem {
  collection_id: CollectionId | null;
  created_at: string;
  updated_at: string;
}

export function useCollectionItems(cid: CollectionId) {
  const client = usePostgrest();
  return useInfiniteQuery({
    queryKey: ["gateway", "items", "collection", cid],
    initialPageParam: 0,
    queryFn: async ({ pageParam }) => {
      const [from, to] = pageRange(pageParam);
      return unwrap(
        await client
          .from("items")
          .select("*")
          .eq("collection_id", cid)
          .order("created_at", { ascending: false })
          .range(from, to),
      ) as ItemRow[];
    },
    getNextPageParam: (lastPage, pages) => nextPage(lastPage, pages),
    retry: ITEMS_RETRIES,
    retryDelay: itemsRetryDelay,
    refetchOnWindowFocus: true,
    refetchOnReconnect: true,
  });
}
