// The collection items popup reads 20 rows at a time, newest first.

export const PAGE_SIZE = 20;

/** The inclusive row range of page p (from 0). */
export function pageRange(page: number): [number, number] {
  return [PAGE_SIZE * page, PAGE_SIZE * page + PAGE_SIZE - 1];
}

/** A full page has a next one; a shorter page ends the list. */
export function nextPage<T>(lastPage: readonly T[], pages: readonly (readonly T[])[]): number | undefined {
  return lastPage.length === PAGE_SIZE ? pages.length : undefined;
}

/** Read the next page once the last rendered row reaches the last loaded item. */
export function shouldLoadMore(state: {
  lastRenderedIndex: number | undefined;
  loadedCount: number;
  hasNextPage: boolean;
  isFetchingNextPage: boolean;
}): boolean {
  return (
    state.lastRenderedIndex !== undefined &&
    state.lastRenderedIndex >= state.loadedCount - 1 &&
    state.hasNextPage &&
    !state.isFetchingNextPage
  );
}

/** After a failed read: 1, 2 and 4 s, then the error shows. */
export const ITEMS_RETRIES = 3;
export function itemsRetryDelay(failureCount: number): number {
  return 1000 * 2 ** failureCount;
}
