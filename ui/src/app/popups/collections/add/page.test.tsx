import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { renderPage } from "@/test/render-page";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import AddCollectionPopup from "./page";

let gw: FakeGateway;
let bridge: FakeBridge;
beforeEach(async () => {
  gw = await startFakeGateway({ collections: [] });
  bridge = installFakeBridge({
    label: "/popups/collections/add",
    services: {
      "dialog.message": () => null,
      "notification.is_permission_granted": () => true,
      "notification.notify": () => null,
      "window.close": () => null,
    },
  });
});
afterEach(async () => {
  bridge.uninstall();
  await gw.close();
});

describe("AddCollectionPopup", () => {
  it("an empty name is required; a name is saved, notified and the window closes", async () => {
    renderPage(<AddCollectionPopup />, { gatewayUrl: gw.url });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("This field is required")).toBeInTheDocument();
    expect(gw.log).toEqual([]);

    await userEvent.setup().type(screen.getByLabelText("Name"), "reading list");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge.serviceCalls()).toContain("window.close"));
    expect(gw.tables.collections).toEqual([{ name: "reading list" }]);
    expect(bridge.service).toHaveBeenCalledWith("notification", "notify", {
      title: "Collection added",
      body: "Collection added successfully",
    });
  });

  it("a refused insert shows the error dialog and keeps the window", async () => {
    gw.failures["POST collections"] = 'duplicate key value violates unique constraint "collections_name_key"';
    renderPage(<AddCollectionPopup />, { gatewayUrl: gw.url });
    await userEvent.setup().type(screen.getByLabelText("Name"), "url");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() =>
      expect(bridge.service).toHaveBeenCalledWith("dialog", "message", {
        text: 'Error: duplicate key value violates unique constraint "collections_name_key"',
        title: "Error creating collection",
        kind: "error",
      }),
    );
    expect(bridge.serviceCalls()).not.toContain("window.close");
  });
});
