import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { HOSTILE, pwned, renderPage } from "@/test/render-page";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import CollectionsTab from "./page";

const collection = (id: string, name: string, meta: Record<string, unknown> = {}, is_deletable = true) => ({
  id, name, meta, is_deletable, created_at: "2026-01-01T00:00:00Z", updated_at: "2026-01-01T00:00:00Z",
});

let gw: FakeGateway;
let bridge: FakeBridge;
let confirmAnswer: boolean;

beforeEach(async () => {
  confirmAnswer = true;
  gw = await startFakeGateway({
    collections: [
      collection("c-notes", "notes", { color: "rgb(255, 0, 0)" }),
      collection("c-url", "url", {}, false),
      collection("c-plain", "plain"),
    ],
    items: [
      ...Array.from({ length: 5 }, (_, i) => ({ id: `n${i}`, collection_id: "c-notes" })),
      { id: "other", collection_id: "c-plain" },
    ],
    plugins: [],
  });
  bridge = installFakeBridge({
    services: {
      "dialog.confirm": () => confirmAnswer,
      "notification.is_permission_granted": () => true,
      "notification.notify": () => null,
      "webview.get_all_webviews": () => ["main"],
      "webview.create_webview_window": () => null,
      "window.set_effects": () => null,
    },
  });
});
afterEach(async () => {
  bridge.uninstall();
  await gw.close();
});

const notices = () =>
  bridge.service.mock.calls.filter(([s, c]) => s === "notification" && c === "notify").map(([, , a]) => a);
const card = (name: string) => screen.getByText(name).closest("[data-collection-id]") as HTMLElement;

describe("CollectionsTab", () => {
  it("shows the chips, coloured from meta, with delete buttons only where deletable", async () => {
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    expect(screen.getByText("notes").style.backgroundColor).toBe("rgb(255, 0, 0)");
    expect(screen.getByText("plain").style.backgroundColor).toBe("");
    expect(screen.getByText("notes").style.color).toBe("rgba(255, 255, 255, 0.9)");
    expect(card("notes").querySelector('[aria-label="Delete"]')).not.toBeNull();
    expect(card("url").querySelector('[aria-label="Delete"]')).toBeNull();
  });

  it("a click opens the items popup of that collection", async () => {
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    fireEvent.click(await screen.findByText("notes"));
    await waitFor(() =>
      expect(bridge.service).toHaveBeenCalledWith("webview", "create_webview_window", {
        label: "/popups/collections/cidcidc-notes",
        options: expect.objectContaining({ url: "/popups/collections/cid?cid=c-notes", title: "notes - Items", width: 600, height: 700 }),
      }),
    );
  });

  // The first step of opening the popup is to look for the open one.
  it.each([
    ["Enter on the card opens the items popup", "card", "{Enter}", "webview.get_all_webviews"],
    ["Space on the card opens the items popup", "card", " ", "webview.get_all_webviews"],
    ["Enter on its Delete button only asks to delete", "delete", "{Enter}", "dialog.confirm"],
  ] as const)("%s", async (_, target, key, call) => {
    confirmAnswer = false;
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    const focused = target === "card" ? card("notes") : card("notes").querySelector<HTMLElement>('[aria-label="Delete"]')!;
    act(() => focused.focus());
    await userEvent.keyboard(key);
    await waitFor(() => expect(bridge.serviceCalls()).toContain(call));
    const other = call === "dialog.confirm" ? "webview.get_all_webviews" : "dialog.confirm";
    expect(bridge.serviceCalls()).not.toContain(other);
  });

  it("delete asks, removes the items, the plugins and the collection in order, notifies and reads again", async () => {
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    fireEvent.click(card("notes").querySelector('[aria-label="Delete"]')!);
    await waitFor(() => expect(notices()).toHaveLength(1));
    expect(bridge.service).toHaveBeenCalledWith("dialog", "confirm", {
      text: 'Are you sure you want to delete "notes"?\n\nThis will permanently delete the collection and all items connected to it. This action cannot be undone.',
      title: "Delete Collection",
      kind: "warning",
    });
    expect(gw.log.filter((l) => l.startsWith("DELETE"))).toEqual([
      "DELETE /items?collection_id=eq.c-notes",
      "DELETE /plugins?collection_id=eq.c-notes",
      "DELETE /collections?id=eq.c-notes",
    ]);
    expect(gw.tables.items!.map((i) => i.id)).toEqual(["other"]);
    expect(notices()).toEqual([
      { title: "Collection deleted", body: '"notes" and all its items and plugins have been deleted.' },
    ]);
    await waitFor(() => expect(screen.queryByText("notes")).toBeNull());
    // The popup did not open for the delete click.
    expect(bridge.serviceCalls()).not.toContain("webview.create_webview_window");
  });

  it("a failing step stops the delete, keeps what went and says why", async () => {
    gw.failures["DELETE collections"] = "refused by trigger";
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    fireEvent.click(card("notes").querySelector('[aria-label="Delete"]')!);
    await waitFor(() =>
      expect(notices()).toEqual([
        { title: "Error deleting collection", body: "Failed to delete collection: refused by trigger" },
      ]),
    );
    expect(gw.tables.items!.map((i) => i.id)).toEqual(["other"]);
    expect(screen.getByText("notes")).toBeInTheDocument();
  });

  it("the items step failing stops before anything else", async () => {
    gw.failures["DELETE items"] = "permission denied for table items";
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    fireEvent.click(card("notes").querySelector('[aria-label="Delete"]')!);
    await waitFor(() =>
      expect(notices()).toEqual([
        { title: "Error deleting collection", body: "Failed to delete items: permission denied for table items" },
      ]),
    );
    expect(gw.log.filter((l) => l.startsWith("DELETE"))).toEqual(["DELETE /items?collection_id=eq.c-notes"]);
  });

  it("answering no deletes nothing", async () => {
    confirmAnswer = false;
    renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText("notes");
    await act(async () => {
      fireEvent.click(card("notes").querySelector('[aria-label="Delete"]')!);
    });
    await waitFor(() => expect(bridge.serviceCalls()).toContain("dialog.confirm"));
    expect(gw.log.filter((l) => l.startsWith("DELETE"))).toEqual([]);
    expect(notices()).toEqual([]);
  });

  it("a hostile name and colour stay text and style", async () => {
    gw.tables.collections = [collection("c-x", HOSTILE.img, { color: "red; background-image: url(javascript:x)" })];
    const { container } = renderPage(<CollectionsTab />, { gatewayUrl: gw.url });
    await screen.findByText(HOSTILE.img);
    expect(container.querySelector("img")).toBeNull();
    expect(container.innerHTML).not.toContain("javascript");
    expect(pwned()).toBeUndefined();
  });
});
