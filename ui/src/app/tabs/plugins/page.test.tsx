import { describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import PluginsTab from "./page";
import { setUpPageGateway } from "@/test/page-gateway";
import { installPageBridge, type FakeBridge } from "@/test/fake-bridge";
import { renderPage } from "@/test/render-page";
import { pluginRow, runRow } from "@/test/rows";
import type { PluginRow, RunRow } from "@/lib/plugin-types";

// Whole pages over HTTP: generous bounds for a loaded machine.
vi.setConfig({ testTimeout: 30000 });

const page = setUpPageGateway();
let bridge: FakeBridge;

function serve(plugins: PluginRow[], runs: RunRow[], developerMode = false) {
  page.gateway.route((req) => {
    if (req.method !== "GET") return undefined;
    if (req.table === "plugins") return { body: plugins };
    if (req.table === "runs") return { body: runs };
    if (req.table === "settings") return { body: [{ id: 1, meta: { advanced: { developer_mode: developerMode } } }] };
    return undefined;
  });
}

const E = "\x1b";

describe("PluginsTab", () => {
  it("shows each plugin with its latest run's dot and status, newest first as read", async () => {
    const a = pluginRow({ name: "Alpha", meta: { lirn: { store: { icon: "sf:Trash", bg: "#123456" } } } });
    const b = pluginRow({ name: "Beta" });
    const c = pluginRow({ name: "Gamma" });
    serve(
      [a, b, c],
      [
        runRow(a, { state: "failed", updated_at: "2026-03-03T10:00:00+00:00", meta: { status: "fetching pages" } }),
        runRow(a, { state: "processed", updated_at: "2026-03-03T10:00:00+00:00" }),
        runRow(b, { state: "completed" }),
      ],
    );
    bridge = installPageBridge();
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });

    const alpha = await screen.findByRole("button", { name: "Alpha" });
    expect(screen.getAllByRole("button", { name: /^(Alpha|Beta|Gamma)$/ }).map((e) => e.getAttribute("aria-label"))).toEqual(["Alpha", "Beta", "Gamma"]);
    // Equal times: the run read first is the latest.
    expect(await within(alpha).findByText("Fetching Pages")).toBeInTheDocument();
    const dot = within(alpha).getByRole("button", { name: "Show logs" });
    expect(dot).toHaveStyle({ background: "rgb(239 68 68)" });
    await userEvent.hover(dot);
    expect((await screen.findByRole("tooltip")).textContent).toBe("Show logs");
    const beta = screen.getByRole("button", { name: "Beta" });
    expect(within(beta).getByText("Completed")).toBeInTheDocument();
    expect(within(beta).getByRole("button", { name: "Show logs" }).getAttribute("style")).toBeNull();
    const gamma = screen.getByRole("button", { name: "Gamma" });
    expect(within(gamma).queryByRole("button", { name: "Show logs" })).toBeNull();
    expect(screen.queryByText("Add Local Plugin")).toBeNull();

    const orders = page.gateway.requests.filter((r) => r.method === "GET" && r.table !== "settings").map((r) => `${r.table}:${r.query.get("order")}:${r.query.get("select")}`);
    expect(orders.sort()).toEqual(["plugins:created_at.desc:*", "runs:updated_at.desc:id,plugin_id,state,updated_at,meta"]);
  });

  it("opens the popups from the card, the play button and the store buttons", async () => {
    const a = pluginRow({ name: "Alpha" });
    serve([a], []);
    bridge = installPageBridge(undefined, (name) => (name === "webview.get_all_webviews" ? [] : null));
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Alpha" }));
    await user.click(screen.getByRole("button", { name: "Run" }));
    await user.click(screen.getByRole("button", { name: /Add Plugin/ }));
    await waitFor(() => expect(bridge.serviceCalls("webview.create_webview_window")).toHaveLength(3));
    expect(
      bridge.serviceCalls("webview.create_webview_window").map((a) => {
        const o = a!.options as { url: string; title: string; width: number; height: number; dragDropEnabled?: boolean };
        return [a!.label, o.url, o.title, o.width, o.height, o.dragDropEnabled ?? false];
      }),
    ).toEqual([
      [`/popups/plugins/pidpid${a.id}`, `/popups/plugins/pid?pid=${a.id}`, "Plugin Details", 400, 500, false],
      // Drops fill the run popup's file inputs.
      [`/popups/plugins/run/pidpid${a.id}`, `/popups/plugins/run/pid?pid=${a.id}`, "Run Plugin", 400, 500, true],
      ["/popups/plugins/add", "/popups/plugins/add", "Add Plugin", 500, 400, false],
    ]);
  });

  it("shows the empty state when there are no plugins", async () => {
    serve([], []);
    bridge = installPageBridge();
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    expect(await screen.findByText("No plugins installed")).toBeInTheDocument();
    expect(screen.getByText("Add plugins to populate your memories.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add your first plugin" })).toBeInTheDocument();
  });

  it("reads the log on every opening, in colour, and re-processes a failed run", async () => {
    const a = pluginRow({ name: "Alpha" });
    const run = runRow(a, { state: "failed" });
    serve([a], [run]);
    let release: (() => void) | undefined;
    bridge = installPageBridge(async (cmd) => {
      if (cmd === "get_run_logs") return `ok${E}[31mbad${E}[0mend <b>not bold</b>`;
      if (cmd === "process_run_manually") {
        await new Promise<void>((r) => (release = r));
        return null;
      }
      return null;
    });
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    const user = userEvent.setup();
    const card = await screen.findByRole("button", { name: "Alpha" });
    await user.click(await within(card).findByRole("button", { name: "Show logs" }));

    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Failed Run: Alpha")).toBeInTheDocument();
    expect(within(dialog).getByText(`Occurred at ${new Date(run.updated_at).toLocaleString()}`)).toBeInTheDocument();
    const bad = await within(dialog).findByText("bad");
    expect(bad).toHaveStyle({ color: "rgb(239 68 68)" });
    expect(within(dialog).getByTestId("log-view").textContent).toBe("okbadend <b>not bold</b>");
    expect(dialog.querySelector("b")).toBeNull();
    // The click on the dot opened no details window.
    expect(bridge.serviceCalls("webview.create_webview_window")).toHaveLength(0);

    const runsReadBefore = page.gateway.requests.filter((r) => r.table === "runs").length;
    await user.click(within(dialog).getByRole("button", { name: "Re-process Run" }));
    expect(within(dialog).getByRole("button", { name: "Processing..." })).toBeDisabled();
    release!();
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Re-process Run" })).toBeEnabled());
    expect(bridge.invokeCalls("process_run_manually")).toEqual([{ runId: run.id }]);
    expect(page.gateway.requests.filter((r) => r.table === "runs").length).toBeGreaterThan(runsReadBefore);
    expect(bridge.invokeCalls("get_run_logs")).toHaveLength(2);

    await user.click(within(dialog).getByRole("button", { name: "Close" }));
    await user.click(within(card).getByRole("button", { name: "Show logs" }));
    await waitFor(() => expect(bridge.invokeCalls("get_run_logs")).toHaveLength(3));
  });

  it.each([
    ["processed", false],
    ["completed", false],
    ["created", false],
    ["cancelled", true],
    ["running", true],
  ])("a %s run offers re-processing: %s", async (state, offered) => {
    const a = pluginRow({ name: "Alpha" });
    serve([a], [runRow(a, { state })]);
    bridge = installPageBridge(async (cmd) => (cmd === "get_run_logs" ? Promise.reject("Log file not found at /x") : null));
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    const card = await screen.findByRole("button", { name: "Alpha" });
    await userEvent.click(await within(card).findByRole("button", { name: "Show logs" }));
    const dialog = await screen.findByRole("dialog");
    expect(await within(dialog).findByText("No logs available")).toBeInTheDocument();
    expect(within(dialog).queryByRole("button", { name: "Re-process Run" }) !== null).toBe(offered);
  });
});

describe("adding a local plugin", () => {
  it("adds the folder of the chosen file and reads the plugins again", async () => {
    serve([], [], true);
    bridge = installPageBridge(
      () => ({ id: "x" }),
      (name) => (name === "dialog.open" ? ["/a/b/plugin/package.json"] : null),
    );
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    await userEvent.click(await screen.findByRole("button", { name: "Add Local Plugin" }));
    await waitFor(() => expect(bridge.invokeCalls("add_local_plugin")).toEqual([{ folderPath: "/a/b/plugin" }]));
    expect(bridge.serviceCalls("dialog.open")).toEqual([
      { title: "Select Plugin Folder", multiple: false, filters: [{ name: "Plugin Files", extensions: ["json", "ts"] }] },
    ]);
    await waitFor(() => expect(page.gateway.requests.filter((r) => r.table === "plugins")).toHaveLength(2));
  });

  it("shows the error dialog on failure and does nothing without a choice", async () => {
    serve([], [], true);
    let choice: string[] | null = null;
    bridge = installPageBridge(
      async (cmd) => (cmd === "add_local_plugin" ? Promise.reject("Selected folder does not contain an index.ts file") : null),
      (name) => (name === "dialog.open" ? choice : null),
    );
    renderPage(<PluginsTab />, { gatewayUrl: page.gateway.url });
    const button = await screen.findByRole("button", { name: "Add Local Plugin" });
    await userEvent.click(button);
    await waitFor(() => expect(bridge.serviceCalls("dialog.open")).toHaveLength(1));
    expect(bridge.invokeCalls("add_local_plugin")).toHaveLength(0);

    choice = ["/p/index.ts"];
    await userEvent.click(button);
    await waitFor(() =>
      expect(bridge.serviceCalls("dialog.message")).toEqual([
        { text: "Error: Selected folder does not contain an index.ts file", title: "Error adding local plugin", kind: "error" },
      ]),
    );
    expect(bridge.invokeCalls("add_local_plugin")).toEqual([{ folderPath: "/p" }]);
    expect(page.gateway.requests.filter((r) => r.table === "plugins")).toHaveLength(1);
  });
});
