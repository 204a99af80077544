import { describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import RunPluginPopup from "./page";
import { setUpPageGateway } from "@/test/page-gateway";
import { installPageBridge, type FakeBridge } from "@/test/fake-bridge";
import { renderPage, setLocation } from "@/test/render-page";
import { pluginRow } from "@/test/rows";
import type { JsonObject, LirnConfig, PluginRow } from "@/lib/plugin-types";

// Whole pages over HTTP: generous bounds for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

const page = setUpPageGateway();
let bridge: FakeBridge;

const block: LirnConfig = {
  name: "Importer",
  description: "Imports files",
  type: "ingest",
  inputs: [
    { id: "query", name: "Search Query", type: "string", description: "What to look for" },
    { id: "folder", name: "Folder", type: "file", description: "Where the files are" },
    { id: "second", name: "Second", type: "file", description: "" },
    { id: "count", name: "Count", type: "number", description: "" },
  ],
};

function serve(meta: JsonObject) {
  const row: PluginRow = pluginRow({ name: "importer", meta: { lirn: block, ...meta } });
  page.gateway.route((req) => {
    if (req.table !== "plugins") return undefined;
    if (req.method === "GET") return { body: [{ ...row }] };
    if (req.method === "PATCH") {
      row.meta = (req.body as { meta: JsonObject }).meta;
      return { body: [{ id: row.id }] };
    }
    return undefined;
  });
  setLocation(`?pid=${row.id}`);
  return row;
}

function runBridge(runPlugin: () => unknown = () => ({ id: "r", plugin_id: "p", state: "running" })) {
  return installPageBridge(async (cmd) => (cmd === "run_plugin" ? runPlugin() : null));
}

const remembered = () => screen.getByRole("checkbox", { name: "Remember these inputs for future runs" });

describe("RunPluginPopup", () => {
  it("starts from the remembered inputs, takes a drop, remembers and runs, then closes", async () => {
    const row = serve({ inputs: { folder: "/old/path/notes.txt", query: "cats" }, state: { cursor: 1 } });
    bridge = runBridge();
    renderPage(<RunPluginPopup />, { gatewayUrl: page.gateway.url });
    expect(screen.getByText("Loading plugin configuration...")).toBeInTheDocument();
    expect(await screen.findByText("Importer")).toBeInTheDocument();
    expect(screen.getByText("Imports files")).toBeInTheDocument();
    expect(remembered()).toBeChecked();
    expect(screen.getByPlaceholderText("Enter search query")).toHaveValue("cats");
    expect(screen.getByText("/old/path/notes.txt")).toBeInTheDocument();
    expect(screen.getByText("Drag and drop a file or folder")).toBeInTheDocument();
    expect(screen.queryByText("Count")).toBeNull();

    act(() => bridge.emit("drag-drop", { type: "enter", paths: ["/new/a.txt"], position: { x: 1, y: 1 } }, bridge.label));
    expect(screen.getAllByTestId("drop-box").every((b) => b.dataset.highlighted === "true")).toBe(true);
    act(() => bridge.emit("drag-drop", { type: "drop", paths: ["/new/a.txt", "/new/b.txt"], position: { x: 1, y: 1 } }, bridge.label));
    expect(screen.getAllByTestId("drop-box").some((b) => b.dataset.highlighted)).toBe(false);
    expect(screen.getByText("/new/a.txt")).toBeInTheDocument();

    // A finishing run writes its saved state after the popup read the row.
    (row.meta as JsonObject).state = { cursor: 2 };
    await userEvent.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(bridge.serviceCalls("window.close")).toHaveLength(1));

    const patch = page.gateway.requests.find((r) => r.method === "PATCH")!;
    expect(patch.query.get("updated_at")).toBe(`eq.${row.updated_at}`);
    expect((patch.body as { meta: unknown }).meta).toEqual({
      lirn: block,
      inputs: { folder: "/new/a.txt", query: "cats" },
      state: { cursor: 2 },
    });
    expect(bridge.invokeCalls("run_plugin")).toEqual([
      {
        pluginId: row.id,
        inputs: [
          { id: "folder", type: "file", value: "/new/a.txt" },
          { id: "query", type: "string", value: "cats" },
        ],
      },
    ]);
  });

  it("runs without inputs and writes nothing when none were set", async () => {
    const row = serve({});
    bridge = runBridge();
    renderPage(<RunPluginPopup />, { gatewayUrl: page.gateway.url });
    await userEvent.click(await screen.findByRole("button", { name: "Run" }));
    await waitFor(() => expect(bridge.invokeCalls("run_plugin")).toEqual([{ pluginId: row.id }]));
    expect(remembered()).not.toBeChecked();
    expect(page.gateway.requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
  });

  it("unticking removes the remembered inputs; a cleared file value is still sent", async () => {
    const row = serve({ inputs: { folder: "/old" } });
    bridge = runBridge();
    renderPage(<RunPluginPopup />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Clear" }));
    await user.click(remembered());
    await user.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(bridge.invokeCalls("run_plugin")).toHaveLength(1));
    expect(bridge.invokeCalls("run_plugin")[0]).toEqual({ pluginId: row.id, inputs: [{ id: "folder", type: "file", value: "" }] });
    expect((page.gateway.requests.find((r) => r.method === "PATCH")!.body as { meta: unknown }).meta).toEqual({ lirn: block });
  });

  it("notifies the command's error and stays open", async () => {
    serve({});
    bridge = runBridge(() => Promise.reject("No database pool found"));
    renderPage(<RunPluginPopup />, { gatewayUrl: page.gateway.url });
    await userEvent.click(await screen.findByRole("button", { name: "Run" }));
    await waitFor(() => expect(bridge.serviceCalls("notification.notify")).toEqual([{ title: "Error", body: "No database pool found" }]));
    expect(bridge.serviceCalls("window.close")).toHaveLength(0);
  });
});
