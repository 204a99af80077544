import { describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import PluginDetailsPopup from "./page";
import { setUpPageGateway } from "@/test/page-gateway";
import { installPageBridge, type FakeBridge } from "@/test/fake-bridge";
import { renderPage, setLocation } from "@/test/render-page";
import { pluginRow, runRow } from "@/test/rows";
import type { PluginRow } from "@/lib/plugin-types";

// Whole pages over HTTP: generous bounds for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

const page = setUpPageGateway();
let bridge: FakeBridge;

/** Serves one plugin row that PATCH updates, and its runs. */
function servePlugin(row: PluginRow, runs = [runRow(row, { state: "failed", meta: { status: "gave up" } })]) {
  const state = { row: { ...row } as PluginRow | undefined };
  page.gateway.route((req) => {
    if (req.table === "plugins" && req.query.get("id") === `eq.${row.id}`) {
      if (req.method === "GET") return { body: state.row ? [state.row] : [] };
      if (req.method === "PATCH") state.row = { ...state.row!, ...(req.body as object) };
      if (req.method === "DELETE") state.row = undefined;
      return { status: 204 };
    }
    if (req.table === "runs" && req.method === "GET") return { body: runs.slice(0, 1) };
    return undefined;
  });
  setLocation(`?pid=${row.id}`);
  return state;
}

const patches = () => page.gateway.requests.filter((r) => r.method === "PATCH");

describe("PluginDetailsPopup", () => {
  it("shows the header, the latest run and the plugin information with its defaults", async () => {
    const row = pluginRow({ name: "Alpha", type: null, priority: null, entry_file: "", cron: null });
    servePlugin(row);
    bridge = installPageBridge();
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    expect(screen.getByText("Loading plugin...")).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "Alpha" })).toBeInTheDocument();
    expect(await screen.findByText("Gave Up")).toBeInTheDocument();
    const lines: Array<[string, string]> = [
      ["Type:", "Not specified"],
      ["Priority:", "3"],
      ["Entry File:", "index.ts"],
      ["Created:", new Date(row.created_at).toLocaleDateString()],
      ["Last Updated:", new Date(row.updated_at).toLocaleDateString()],
    ];
    for (const [label, value] of lines) {
      expect(screen.getByText(label).nextSibling?.textContent).toBe(value);
    }
    expect(screen.queryByText("Schedule:")).toBeNull();
    expect(screen.getByText("More settings coming soon...")).toBeInTheDocument();
    const runsRead = page.gateway.requests.find((r) => r.table === "runs")!.query;
    expect([runsRead.get("plugin_id"), runsRead.get("order"), runsRead.get("limit")]).toEqual([`eq.${row.id}`, "updated_at.desc", "1"]);
  });

  it("stays on its loading text for an id without a row", async () => {
    servePlugin(pluginRow());
    setLocation("?pid=00000000-0000-4000-8000-00000000dead");
    bridge = installPageBridge();
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    await waitFor(() => expect(page.gateway.requests.filter((r) => r.table === "plugins")).not.toHaveLength(0));
    expect(screen.getByText("Loading plugin...")).toBeInTheDocument();
  });

  it("saves a rename once per pause, never the stored name nor an escaped edit", async () => {
    const row = pluginRow({ name: "Alpha", cron: "0 * * * *" });
    const state = servePlugin(row);
    bridge = installPageBridge();
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    expect(await screen.findByText("0 * * * *")).toBeInTheDocument();

    await user.click(await screen.findByRole("button", { name: "Alpha" }));
    let field = screen.getByRole("textbox", { name: "Plugin name" });
    expect(field).toHaveFocus();
    expect([(field as HTMLInputElement).selectionStart, (field as HTMLInputElement).selectionEnd]).toEqual([0, 5]);
    await user.keyboard("Alphb{Backspace}a"); // back to the stored name: nothing to save
    await user.keyboard("X{Escape}"); // dropped before its pause ends
    expect(screen.getByRole("button", { name: "Alpha" })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Alpha" }));
    field = screen.getByRole("textbox", { name: "Plugin name" });
    await user.keyboard("Renamed");
    expect(await screen.findByText("Saved")).toHaveClass("text-green-500");
    expect(patches()).toHaveLength(1);
    const body = patches()[0]!.body as Record<string, unknown>;
    expect(Object.keys(body).sort()).toEqual(["name", "updated_at"]);
    expect(body.name).toBe("Renamed");
    expect(new Date(body.updated_at as string).toISOString()).toBe(body.updated_at);
    expect(state.row!.name).toBe("Renamed");
    await user.keyboard("{Enter}");
    expect(screen.getByRole("button", { name: "Renamed" })).toBeInTheDocument();
  });

  it("reports a failed rename", async () => {
    const row = pluginRow({ name: "Alpha" });
    servePlugin(row);
    page.gateway.route((req) =>
      req.method === "PATCH" ? { status: 400, body: { code: "23502", message: "null value in column", details: null, hint: null } } : undefined,
    );
    bridge = installPageBridge();
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Alpha" }));
    await user.keyboard("B");
    expect(await screen.findByText("Error")).toHaveClass("text-red-500");
    expect(bridge.serviceCalls("notification.notify")).toEqual([
      { title: "Error updating plugin", body: "Failed to update plugin name: null value in column" },
    ]);
  });

  it("deletes after the confirmation and closes a second later; a no deletes nothing", async () => {
    const row = pluginRow({ name: "Alpha" });
    const state = servePlugin(row);
    let yes = false;
    bridge = installPageBridge(undefined, (name) => (name === "dialog.confirm" ? yes : null));
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    const button = await screen.findByRole("button", { name: /Delete Plugin/ });
    await user.click(button);
    await waitFor(() => expect(bridge.serviceCalls("dialog.confirm")).toHaveLength(1));
    expect(bridge.serviceCalls("dialog.confirm")[0]).toEqual({
      text: 'Are you sure you want to delete "Alpha"? This action cannot be undone.',
      title: "Delete Plugin",
      kind: "warning",
    });
    expect(page.gateway.requests.filter((r) => r.method === "DELETE")).toHaveLength(0);

    yes = true;
    await user.click(button);
    await waitFor(() => expect(bridge.serviceCalls("notification.notify")).toEqual([{ title: "Plugin deleted", body: "Plugin deleted successfully" }]));
    expect(state.row).toBeUndefined();
    expect(bridge.serviceCalls("window.close")).toHaveLength(0);
    await waitFor(() => expect(bridge.serviceCalls("window.close")).toHaveLength(1), { timeout: 3000 });
  });

  it("shows the error dialog when the delete fails and stays open", async () => {
    const row = pluginRow({ name: "Alpha" });
    servePlugin(row);
    page.gateway.route((req) =>
      req.method === "DELETE" ? { status: 403, body: { code: "42501", message: "permission denied for table plugins", details: null, hint: null } } : undefined,
    );
    bridge = installPageBridge(undefined, (name) => (name === "dialog.confirm" ? true : null));
    renderPage(<PluginDetailsPopup />, { gatewayUrl: page.gateway.url });
    await userEvent.click(await screen.findByRole("button", { name: /Delete Plugin/ }));
    await waitFor(() =>
      expect(bridge.serviceCalls("dialog.message")).toEqual([
        { text: "Error: permission denied for table plugins", title: "Error deleting plugin", kind: "error" },
      ]),
    );
    expect(screen.getByRole("button", { name: /Delete Plugin/ })).toBeEnabled();
  });
});
