import http from "node:http";
import type { AddressInfo } from "node:net";
import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { focusManager } from "@tanstack/react-query";
import { renderPage } from "@/test/render-page";
// The window's focus listener: a blur makes the window unfocused for the query cache.
import "@/state/query-client";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import HomeTab from "./page";

// A stand-in for the gateway's count-only reads of pgboss.job.
async function startJobCounts(counts: { total: number; active: number }) {
  const seen: Array<{ method: string; url: string; profile: string; prefer: string }> = [];
  const server = http.createServer((req, res) => {
    seen.push({
      method: req.method ?? "",
      url: req.url ?? "",
      profile: String(req.headers["accept-profile"] ?? ""),
      prefer: String(req.headers.prefer ?? ""),
    });
    const n = (req.url ?? "").includes("state=eq.active") ? counts.active : counts.total;
    res.writeHead(200, {
      "Content-Range": n > 0 ? `0-${n - 1}/${n}` : "*/0",
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Expose-Headers": "Content-Range",
    });
    res.end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    counts,
    seen,
    close: () => new Promise<void>((r) => server.close(() => r())),
  };
}

let bridge: FakeBridge;
let status: () => unknown;
let addFiles: (args: Record<string, unknown>) => unknown;
let gateway: Awaited<ReturnType<typeof startJobCounts>>;

beforeEach(async () => {
  status = () => ({ total_items: 0, vectorized_items: 0, pending_items: 0, completion_percentage: 100 });
  addFiles = () => "Processed 1 files, skipped 0 files";
  bridge = installFakeBridge({
    commands: {
      get_vectorization_status: () => status(),
      add_files: (args) => addFiles(args),
    },
    services: {
      "notification.is_permission_granted": () => true,
      "notification.notify": () => null,
    },
  });
  gateway = await startJobCounts({ total: 0, active: 0 });
});
afterEach(async () => {
  bridge.uninstall();
  await gateway.close();
});

const line = (name: string) => document.querySelector(`[data-line="${name}"]`);
const notices = () =>
  bridge.service.mock.calls.filter(([s, c]) => s === "notification" && c === "notify").map(([, , a]) => a);

describe("HomeTab overview", () => {
  it.each([
    [{ total: 4, active: 1 }, "– Scraping"],
    [{ total: 3, active: 0 }, "– 3 items queued"],
    [{ total: 0, active: 0 }, null],
  ])("queue %j reads %j", async (counts, text) => {
    gateway.counts.total = counts.total;
    gateway.counts.active = counts.active;
    status = () => ({ total_items: 7, vectorized_items: 7, pending_items: 0, completion_percentage: 100 });
    renderPage(<HomeTab />, { gatewayUrl: gateway.url });
    expect(await screen.findByText("– 7 Items")).toBeInTheDocument();
    await waitFor(() => expect(gateway.seen.length).toBeGreaterThanOrEqual(2));
    if (text) expect(await screen.findByText(text)).toBeInTheDocument();
    else expect(line("queue")).toBeNull();
    // Count-only: HEAD in the queue's schema with an exact count, nothing but scrape jobs of lirn-jobs.
    for (const r of gateway.seen) {
      expect(r.method).toBe("HEAD");
      expect(r.profile).toBe("pgboss");
      expect(r.prefer).toContain("count=exact");
      expect(decodeURIComponent(r.url)).toMatch(/^\/job\?select=\*&name=eq\.lirn-jobs&data=cs\.\{"type":"scrape"\}&state=(in\.\(created,active\)|eq\.active)$/);
    }
  });

  it("no items, then items, and a failing poll keeps the last answer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      renderPage(<HomeTab />, { gatewayUrl: gateway.url });
      expect(await screen.findByText("No items yet")).toBeInTheDocument();
      status = () => ({ total_items: 12, vectorized_items: 12, pending_items: 0, completion_percentage: 100 });
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(await screen.findByText("– 12 Items")).toBeInTheDocument();
      status = () => Promise.reject("No database pool found");
      await act(() => vi.advanceTimersByTimeAsync(3000));
      const calls = bridge.invoke.mock.calls.filter(([c]) => c === "get_vectorization_status").length;
      expect(calls).toBeGreaterThanOrEqual(3);
      expect(screen.getByText("– 12 Items")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("the three polls go on every 3 s while another window has the focus", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      renderPage(<HomeTab />, { gatewayUrl: gateway.url });
      expect(await screen.findByText("No items yet")).toBeInTheDocument();
      await waitFor(() => expect(gateway.seen.length).toBe(2));
      act(() => void window.dispatchEvent(new Event("blur")));
      expect(focusManager.isFocused()).toBe(false);
      status = () => ({ total_items: 5, vectorized_items: 5, pending_items: 0, completion_percentage: 100 });
      gateway.counts.total = 2;
      const statusCalls = () => bridge.invoke.mock.calls.filter(([c]) => c === "get_vectorization_status").length;
      const before = statusCalls();
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(await screen.findByText("– 5 Items")).toBeInTheDocument();
      expect(await screen.findByText("– 2 items queued")).toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(statusCalls()).toBe(before + 2);
      // The polls' reads are real requests: the fake gateway may see the last one a moment later.
      await waitFor(() => expect(gateway.seen.length).toBe(6));
    } finally {
      focusManager.setFocused(undefined);
      vi.useRealTimers();
    }
  });

  it("a first read that fails shows No items yet", async () => {
    status = () => Promise.reject("No database pool found");
    renderPage(<HomeTab />, { gatewayUrl: gateway.url });
    expect(await screen.findByText("No items yet")).toBeInTheDocument();
  });
});

describe("HomeTab drops", () => {
  it("a drop anywhere imports its paths, shows Uploading... then Done, and notifies", async () => {
    let finish: (v: string) => void = () => {};
    addFiles = () => new Promise<string>((r) => (finish = r));
    renderPage(<HomeTab />, { gatewayUrl: gateway.url });
    expect(screen.getByText("Drop files here")).toBeInTheDocument();

    act(() => bridge.emit("drag-drop", { type: "enter", paths: ["/tmp/a"], position: { x: 1, y: 1 } }, "main"));
    expect(document.querySelector("[data-dragging]")).not.toBeNull();
    act(() => bridge.emit("drag-drop", { type: "leave" }, "main"));
    expect(document.querySelector("[data-dragging]")).toBeNull();

    act(() => bridge.emit("drag-drop", { type: "drop", paths: ["/tmp/notes", "/tmp/a.md"], position: { x: 1, y: 1 } }, "main"));
    expect(await screen.findByText("Uploading...")).toBeInTheDocument();
    expect(bridge.invoke).toHaveBeenCalledWith("add_files", { paths: ["/tmp/notes", "/tmp/a.md"] });

    await act(async () => finish("Processed 2 files, skipped 0 files"));
    expect(await screen.findByText("Done")).toBeInTheDocument();
    await waitFor(() =>
      expect(notices()).toEqual([{ title: "Files uploaded successfully", body: "Processed 2 files, skipped 0 files" }]),
    );
  });

  it("a failed import notifies with the error and returns to Drop files here", async () => {
    addFiles = () => Promise.reject("No database pool found");
    renderPage(<HomeTab />, { gatewayUrl: gateway.url });
    act(() => bridge.emit("drag-drop", { type: "drop", paths: ["/x"], position: { x: 0, y: 0 } }, "main"));
    await waitFor(() => expect(notices()).toEqual([{ title: "Upload failed", body: "No database pool found" }]));
    expect(screen.getByText("Drop files here")).toBeInTheDocument();
  });

  it("a drop with no paths does nothing; the listener goes with the tab", () => {
    const { unmount } = renderPage(<HomeTab />, { gatewayUrl: gateway.url });
    act(() => bridge.emit("drag-drop", { type: "drop", paths: [], position: { x: 0, y: 0 } }, "main"));
    expect(bridge.invoke.mock.calls.map(([c]) => c)).not.toContain("add_files");
    unmount();
    bridge.emit("drag-drop", { type: "drop", paths: ["/x"], position: { x: 0, y: 0 } }, "main");
    expect(bridge.invoke.mock.calls.map(([c]) => c)).not.toContain("add_files");
  });
});
