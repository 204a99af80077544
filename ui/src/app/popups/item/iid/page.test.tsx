import { screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { HOSTILE, HOSTILE_TEXT, pwned, renderPage } from "@/test/render-page";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import ItemPopup from "./page";

const day = 86_400_000;
const item = {
  id: "11111111-1111-4111-8111-111111111111",
  collection_id: "c1",
  content: "Remember the milk",
  meta: { author: "Ann", nested: { a: [1, 2] } },
  created_at: new Date(Date.now() - 3 * day).toISOString(),
  updated_at: new Date(Date.now() - 2 * day).toISOString(),
};

let gw: FakeGateway;
let bridge: FakeBridge;
beforeEach(async () => {
  gw = await startFakeGateway({ items: [item] });
  bridge = installFakeBridge({ label: "/popups/item/iid" });
});
afterEach(async () => {
  bridge.uninstall();
  await gw.close();
});
const at = (query: string) => window.history.replaceState(null, "", `/popups/item/iid${query}`);

describe("ItemPopup", () => {
  it("shows the card, the details and the metadata", async () => {
    at(`?iid=${item.id}`);
    renderPage(<ItemPopup />, { gatewayUrl: gw.url });
    expect(screen.getByText("Loading item...")).toBeInTheDocument();
    expect(await screen.findByText("Remember the milk")).toBeInTheDocument();
    expect(screen.getByText("Item Details")).toBeInTheDocument();
    expect(screen.getByText("ID:").nextSibling?.textContent).toBe(item.id);
    expect(screen.getByText("Collection ID:").nextSibling?.textContent).toBe("c1");
    expect(screen.getByText("Created:").nextSibling?.textContent).toBe("3 days ago");
    expect(screen.getByText("Updated:").nextSibling?.textContent).toBe("2 days ago");
    expect(screen.getByText("Metadata").nextSibling?.textContent).toBe(JSON.stringify(item.meta, null, 2));
    expect(gw.log).toEqual([`GET /items?select=*&id=eq.${item.id}`]);
  });

  it.each([
    ["", "Invalid item ID", "No item ID provided"],
    ["?iid=22222222-2222-4222-8222-222222222222", "Error loading item", "JSON object requested, multiple (or no) rows returned"],
  ])("%j shows %s", async (query, title, text) => {
    at(query);
    renderPage(<ItemPopup />, { gatewayUrl: gw.url });
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("hostile content, meta and a collection-less item", async () => {
    gw.tables.items = [{ ...item, collection_id: null, content: HOSTILE_TEXT, meta: { username: HOSTILE.svg } }];
    at(`?iid=${item.id}`);
    const { container } = renderPage(<ItemPopup />, { gatewayUrl: gw.url });
    await screen.findByText("Item Details");
    expect(screen.queryByText("Collection ID:")).toBeNull();
    expect(container.querySelector("script, img, svg, [onerror], [onload], a[href^='javascript']")).toBeNull();
    expect(screen.getByText("Metadata").nextSibling?.textContent).toContain("onload");
    expect(pwned()).toBeUndefined();
  });
});
