import { describe, expect, it } from "vitest";
import { itemsRetryDelay, nextPage, pageRange, shouldLoadMore } from "./paging";

const rows = (n: number) => Array.from({ length: n }, (_, i) => i);

describe("items paging", () => {
  it.each([
    [0, [0, 19]],
    [1, [20, 39]],
    [500, [10000, 10019]],
  ])("page %i reads rows %j", (p, range) => {
    expect(pageRange(p)).toEqual(range);
  });

  it("20 rows then an empty page: one more page, then the end", () => {
    const first = rows(20);
    expect(nextPage(first, [first])).toBe(1);
    expect(nextPage([], [first, []])).toBeUndefined();
  });

  it("19 rows end at once", () => {
    expect(nextPage(rows(19), [rows(19)])).toBeUndefined();
  });

  it.each([
    [{ lastRenderedIndex: 19, loadedCount: 20, hasNextPage: true, isFetchingNextPage: false }, true],
    [{ lastRenderedIndex: 20, loadedCount: 20, hasNextPage: true, isFetchingNextPage: false }, true], // the "Loading more..." row
    [{ lastRenderedIndex: 18, loadedCount: 20, hasNextPage: true, isFetchingNextPage: false }, false],
    [{ lastRenderedIndex: 19, loadedCount: 20, hasNextPage: false, isFetchingNextPage: false }, false],
    [{ lastRenderedIndex: 19, loadedCount: 20, hasNextPage: true, isFetchingNextPage: true }, false],
    [{ lastRenderedIndex: undefined, loadedCount: 20, hasNextPage: true, isFetchingNextPage: false }, false],
  ])("load more %j -> %s", (state, want) => {
    expect(shouldLoadMore(state)).toBe(want);
  });

  it("retries after 1, 2 and 4 s", () => {
    expect([0, 1, 2].map(itemsRetryDelay)).toEqual([1000, 2000, 4000]);
  });
});
