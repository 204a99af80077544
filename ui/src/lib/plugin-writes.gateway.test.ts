// The plugin screens' writes as the front end sends them, against the real gateway and
// PostgreSQL 17 (run by the native test suite, which names the built gateway and cluster tool).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { REAL_GATEWAY_AVAILABLE, startRealGateway, type RealGateway } from "@/test/real-gateway";
import { deletePlugin, renamePlugin, writeRememberedInputs } from "./plugin-writes";
import type { PluginId } from "./plugin-types";

interface Row {
  id: PluginId;
  name: string;
  meta: Record<string, unknown>;
  updated_at: string;
  [column: string]: unknown;
}

describe.skipIf(!REAL_GATEWAY_AVAILABLE)("plugin writes through the gateway", { timeout: 20_000 }, () => {
  let gw: RealGateway;
  let pid: PluginId;
  const startMeta = { lirn: { name: "Importer", type: "ingest" }, env: { KEY: "v" }, url: "/s/importer", state: { cursor: 1 } };

  const row = async (): Promise<Row> => {
    const { data, error } = await gw.client().from("plugins").select("*").eq("id", pid).single();
    if (error) throw new Error(error.message);
    return data as Row;
  };
  const update = async (values: Record<string, unknown>) => {
    const { error } = await gw.client().from("plugins").update(values).eq("id", pid);
    if (error) throw new Error(error.message);
  };
  const without = (r: Row, ...keys: string[]) => Object.fromEntries(Object.entries(r).filter(([k]) => !keys.includes(k)));

  beforeAll(async () => {
    gw = await startRealGateway();
  }, 180_000);
  afterAll(() => gw?.stop());

  beforeEach(async () => {
    const db = gw.client();
    await db.from("plugins").delete().not("id", "is", null);
    const { data, error } = await db
      .from("plugins")
      .insert({ name: "Importer", type: "ingest", entry_file: "main.ts", meta: startMeta, updated_at: "2026-01-01T00:00:00Z" })
      .select("id")
      .single();
    if (error) throw new Error(error.message);
    pid = (data as { id: PluginId }).id;
  });

  describe("remembering run inputs", () => {
    it("writes only meta.inputs, in the order set, and updated_at", async () => {
      const before = await row();
      await writeRememberedInputs(gw.client(), pid, true, new Map([["query", "cats"], ["10", ""], ["folder", "/home/u/a b.txt"]]));
      const after = await row();
      expect(after.meta).toEqual({ ...startMeta, inputs: { query: "cats", 10: "", folder: "/home/u/a b.txt" } });
      expect(after.updated_at).not.toBe(before.updated_at);
      expect(without(after, "meta", "updated_at")).toEqual(without(before, "meta", "updated_at"));
    });

    it("keeps a saved state that a run writes between the read and the write", async () => {
      const realFetch = globalThis.fetch;
      let raced = false;
      vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
        if (init?.method === "PATCH" && !raced) {
          raced = true;
          // What the exit waiter does when a run ends: the saved state, and a new updated_at.
          const meta = (await row()).meta;
          await update({ meta: { ...meta, state: { cursor: 2 } }, updated_at: new Date().toISOString() });
        }
        return realFetch(input, init);
      });
      await writeRememberedInputs(gw.client(), pid, true, new Map([["folder", "/x"]]));
      expect(raced).toBe(true);
      expect((await row()).meta).toEqual({ ...startMeta, state: { cursor: 2 }, inputs: { folder: "/x" } });
    });

    it("unticking removes inputs and keeps the rest; with none stored nothing is written", async () => {
      await update({ meta: { ...startMeta, inputs: { folder: "/old" } } });
      const written = (await row()).updated_at;
      await writeRememberedInputs(gw.client(), pid, false, new Map([["folder", "/new"]]));
      const cleared = await row();
      expect(cleared.meta).toEqual(startMeta);
      expect(cleared.updated_at).not.toBe(written);

      await update({ updated_at: "2026-01-01T00:00:00Z" });
      const stamp = (await row()).updated_at;
      await writeRememberedInputs(gw.client(), pid, false, new Map([["folder", "/new"]]));
      await writeRememberedInputs(gw.client(), pid, true, new Map());
      expect((await row()).updated_at).toBe(stamp);
    });

    it("a row that is gone is an error, not a silent success", async () => {
      await expect(
        writeRememberedInputs(gw.client(), "00000000-0000-4000-8000-000000000000" as PluginId, true, new Map([["a", "b"]])),
      ).rejects.toThrow();
    });
  });

  describe("renaming and deleting", () => {
    it("a rename changes name and updated_at only", async () => {
      const before = await row();
      expect(await renamePlugin(gw.client(), pid, "Renamed ✓")).toBeNull();
      const after = await row();
      expect(after.name).toBe("Renamed ✓");
      expect(Date.parse(after.updated_at)).toBeGreaterThan(Date.parse(before.updated_at));
      expect(without(after, "name", "updated_at")).toEqual(without(before, "name", "updated_at"));
    });

    it("deleting removes the plugin and its runs", async () => {
      const db = gw.client();
      const run = await db
        .from("runs")
        .insert({ plugin_id: pid, state: "failed", started_at: new Date().toISOString(), meta: {} })
        .select("id")
        .single();
      expect(run.error).toBeNull();
      expect(await deletePlugin(db, pid)).toBeNull();
      expect((await db.from("plugins").select("id").eq("id", pid)).data).toEqual([]);
      expect((await db.from("runs").select("id").eq("plugin_id", pid)).data).toEqual([]);
    });
  });
});
