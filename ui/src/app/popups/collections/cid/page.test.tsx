import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { HOSTILE, HOSTILE_TEXT, pwned, renderPage } from "@/test/render-page";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import CollectionItemsPage from "./page";

// jsdom lays nothing out: the list's viewport is 700 px high and every row 120 px.
const sizeOf = (el: HTMLElement, fallback: number) =>
  el.dataset.itemsScroller !== undefined ? 700 : el.dataset.index !== undefined ? 120 : fallback;
let restoreRect: () => void;
beforeAll(() => {
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
  const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetWidth")!;
  const clientHeight = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  const clientWidth = Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth")!;
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset?.itemsScroller !== undefined ? 700 : (clientHeight.get!.call(this) as number);
    },
  });
  Object.defineProperty(Element.prototype, "clientWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset?.itemsScroller !== undefined ? 600 : (clientWidth.get!.call(this) as number);
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return sizeOf(this, height.get!.call(this) as number);
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.itemsScroller !== undefined ? 600 : (width.get!.call(this) as number);
    },
  });
  restoreRect = () => {
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", height);
    Object.defineProperty(HTMLElement.prototype, "offsetWidth", width);
    Object.defineProperty(Element.prototype, "clientHeight", clientHeight);
    Object.defineProperty(Element.prototype, "clientWidth", clientWidth);
  };
});
afterAll(() => restoreRect());

const items = (n: number, cid = "c1") =>
  Array.from({ length: n }, (_, i) => ({
    id: `i${String(i).padStart(4, "0")}`,
    collection_id: cid,
    content: `item number ${i}`,
    meta: { author: `author ${i}` },
    created_at: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    updated_at: "2026-01-01T00:00:00Z",
  }));

let gw: FakeGateway;
let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  window.history.replaceState(null, "", "/popups/collections/cid?cid=c1");
});
afterEach(async () => {
  bridge.uninstall();
  await gw?.close();
});

/** Scrolls the list to its current end (or its top), as far as the layout above says it reaches. */
async function scrollToEnd(where: "end" | "top" = "end") {
  const scroller = document.querySelector("[data-items-scroller]") as HTMLElement;
  const inner = scroller.firstElementChild as HTMLElement;
  const end = where === "top" ? 0 : Math.max(0, parseInt(inner.style.height, 10) - 700);
  Object.defineProperty(scroller, "scrollTop", { configurable: true, value: end, writable: true });
  await act(async () => {
    fireEvent.scroll(scroller);
    await new Promise((r) => setTimeout(r, 30));
  });
}

const reads = () => gw.log.filter((l) => l.startsWith("GET /items"));
const renderedRows = () => document.querySelectorAll("[data-index]").length;

// Scrolling through pages of cards under a loaded machine takes a while.
vi.setConfig({ testTimeout: 20_000 });

describe("CollectionItemsPage", () => {
  it("20 items: newest first, a Loading more... row, an empty second page, then the end", async () => {
    gw = await startFakeGateway({ items: [...items(20), ...items(3, "other")] });
    renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
    expect(screen.getByText("Loading items...")).toBeInTheDocument();
    expect(await screen.findByText("item number 19")).toBeInTheDocument(); // newest
    expect(reads()).toHaveLength(1);
    const listHeight = () => (document.querySelector("[data-items-scroller]")!.firstElementChild as HTMLElement).style.height;
    expect(listHeight()).toBe(`${21 * 120}px`); // 20 cards and the "Loading more..." row
    await scrollToEnd();
    await waitFor(() => expect(reads()).toHaveLength(2));
    expect(reads()).toEqual([
      "GET /items?select=*&collection_id=eq.c1&order=created_at.desc&offset=0&limit=20",
      "GET /items?select=*&collection_id=eq.c1&order=created_at.desc&offset=20&limit=20",
    ]);
    await waitFor(() => expect(screen.queryByText("Loading more...")).toBeNull());
    expect(listHeight()).toBe(`${20 * 120}px`);
    expect(screen.getAllByText(/^author \d+ •$/).length).toBeGreaterThan(0);
    expect(screen.queryByText(/Relevance score/)).toBeNull();
  });

  it("19 items end after the first page", async () => {
    gw = await startFakeGateway({ items: items(19) });
    renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
    await screen.findByText("item number 18");
    await new Promise((r) => setTimeout(r, 100));
    expect(reads()).toHaveLength(1);
    expect(screen.queryByText("Loading more...")).toBeNull();
  });

  it("an empty collection says so", async () => {
    gw = await startFakeGateway({ items: [] });
    renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
    expect(await screen.findByText("No items found")).toBeInTheDocument();
    expect(screen.getByText("This collection is empty")).toBeInTheDocument();
  });

  it("a failing read is tried three more times after 1, 2 and 4 s before the error shows", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      gw = await startFakeGateway({ items: [] });
      gw.failures["GET items"] = "permission denied for table items";
      renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
      await waitFor(() => expect(reads()).toHaveLength(1));
      await act(() => vi.advanceTimersByTimeAsync(900));
      expect(reads()).toHaveLength(1);
      await act(() => vi.advanceTimersByTimeAsync(200));
      await waitFor(() => expect(reads()).toHaveLength(2));
      await act(() => vi.advanceTimersByTimeAsync(2000));
      await waitFor(() => expect(reads()).toHaveLength(3));
      expect(screen.getByText("Loading items...")).toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(4000));
      expect(await screen.findByText("Error loading items")).toBeInTheDocument();
      expect(screen.getByText("permission denied for table items")).toBeInTheDocument();
      expect(reads()).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a next page failing after its retries shows the error and is read again only on a new scroll to the end", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      gw = await startFakeGateway({ items: items(30) });
      renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
      await screen.findByText("item number 29");
      gw.failures["GET items"] = "canceling statement due to statement timeout";
      await scrollToEnd();
      await waitFor(() => expect(reads()).toHaveLength(2));
      expect(screen.getByText("Loading more...")).toBeInTheDocument();
      // The read and its three retries, after 1, 2 and 4 s.
      for (const [wait, count] of [[1000, 3], [2000, 4], [4000, 5]] as const) {
        await act(() => vi.advanceTimersByTimeAsync(wait + 50));
        await waitFor(() => expect(reads()).toHaveLength(count));
      }
      expect(await screen.findByText("Error loading items")).toBeInTheDocument();
      expect(screen.getByText("canceling statement due to statement timeout")).toBeInTheDocument();
      expect(screen.queryByText("Loading more...")).toBeNull();
      expect(screen.getByText("item number 10")).toBeInTheDocument(); // the loaded page stays
      // Nothing more while the user stays where they are.
      await act(() => vi.advanceTimersByTimeAsync(30_000));
      expect(reads()).toHaveLength(5);
      expect(screen.getByText("Error loading items")).toBeInTheDocument();

      delete gw.failures["GET items"];
      await scrollToEnd("top");
      await act(() => vi.advanceTimersByTimeAsync(500));
      expect(reads()).toHaveLength(5);
      await scrollToEnd();
      await waitFor(() => expect(reads()).toHaveLength(6));
      expect(await screen.findByText("item number 9")).toBeInTheDocument();
      expect(screen.queryByText("Error loading items")).toBeNull();
      expect(reads()[5]).toBe("GET /items?select=*&collection_id=eq.c1&order=created_at.desc&offset=20&limit=20");
    } finally {
      vi.useRealTimers();
    }
  });

  it("scrolling to the end loads page after page while drawing only the rows in view and five each side", async () => {
    gw = await startFakeGateway({ items: items(95) });
    renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
    await screen.findByText("item number 94");
    for (let step = 0; step < 40 && screen.queryByText("item number 0") === null; step++) {
      await scrollToEnd();
      // 700 / 120 rows in view, five more on each side.
      expect(renderedRows()).toBeLessThanOrEqual(Math.ceil(700 / 120) + 1 + 10);
    }
    expect(await screen.findByText("item number 0")).toBeInTheDocument();
    expect(reads()).toHaveLength(5);
    expect(screen.queryByText("Loading more...")).toBeNull();
  });

  it("hostile content and meta stay text", async () => {
    gw = await startFakeGateway({
      items: [{ ...items(1)[0]!, content: `# Hi\n\n${HOSTILE_TEXT}`, meta: { username: HOSTILE.script, author: HOSTILE.img } }],
    });
    const { container } = renderPage(<CollectionItemsPage />, { gatewayUrl: gw.url });
    await screen.findByText("Hi");
    expect(container.querySelector("script, img, svg, [onerror], [onload], a[href^='javascript']")).toBeNull();
    expect(container.textContent).toContain(`@${HOSTILE.script}:`);
    expect(pwned()).toBeUndefined();
    expect(bridge.invoke).not.toHaveBeenCalled();
  });
});
