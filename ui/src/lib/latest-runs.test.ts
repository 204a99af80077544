import { describe, expect, it } from "vitest";
import { latestRunsByPlugin, timestampMicros } from "./latest-runs";
import type { PluginId, RunId } from "./plugin-types";

const run = (id: string, plugin: string, updated_at: string) => ({
  id: id as RunId,
  plugin_id: plugin as PluginId,
  state: "completed",
  updated_at,
  meta: {},
});

describe("latestRunsByPlugin", () => {
  it("keeps the strictly latest run per plugin, whatever the order read", () => {
    const map = latestRunsByPlugin([
      run("a1", "A", "2026-03-01T10:00:00+00:00"),
      run("b1", "B", "2026-03-01T09:00:00+00:00"),
      run("a2", "A", "2026-03-01T11:00:00+00:00"),
      run("b2", "B", "2026-03-01T08:59:59.999999+00:00"),
    ]);
    expect(map.get("A" as PluginId)?.id).toBe("a2");
    expect(map.get("B" as PluginId)?.id).toBe("b1");
    expect(map.has("C" as PluginId)).toBe(false);
  });

  it("keeps the first read of runs with the same updated_at", () => {
    const at = "2026-03-01T10:00:00.5+00:00";
    const map = latestRunsByPlugin([run("first", "A", at), run("second", "A", at), run("third", "A", "2026-03-01T10:00:00.500000Z")]);
    expect(map.get("A" as PluginId)?.id).toBe("first");
  });

  it("tells apart times within one millisecond and across zones", () => {
    const map = latestRunsByPlugin([
      run("older", "A", "2026-03-01T10:00:00.123456+00:00"),
      run("newer", "A", "2026-03-01T10:00:00.123457+00:00"),
      run("same-instant", "A", "2026-03-01T11:00:00.123457+01:00"),
    ]);
    expect(map.get("A" as PluginId)?.id).toBe("newer");
    expect(timestampMicros("2026-03-01T11:00:00.123457+01:00")).toBe(timestampMicros("2026-03-01T10:00:00.123457+00:00"));
  });
});

describe("timestampMicros", () => {
  // Each form against Date.parse of the same instant plus the digits below the millisecond.
  it.each([
    ["2026-03-01T10:00:00.123456+00:00", "2026-03-01T10:00:00.123Z", 456],
    ["2026-03-01T10:00:00+00:00", "2026-03-01T10:00:00Z", 0],
    ["2026-03-01T10:00:00.5Z", "2026-03-01T10:00:00.500Z", 0],
    ["2026-03-01T10:00:00.1234567+00:00", "2026-03-01T10:00:00.123Z", 456],
    ["2026-03-01T10:00:00.000001", "2026-03-01T10:00:00Z", 1],
    ["2026-03-01T15:30:00.25+05:30", "2026-03-01T10:00:00.250Z", 0],
    ["2026-03-01T07:00:00-03", "2026-03-01T10:00:00Z", 0],
    ["2024-02-29T23:59:59.999999+00:00", "2024-02-29T23:59:59.999Z", 999],
    ["1969-12-31T23:59:59.000001+00:00", "1969-12-31T23:59:59Z", 1],
    // Century years: 2000 is a leap year, 1900 and 2100 are not.
    ["2000-02-29T12:00:00+00:00", "2000-02-29T12:00:00Z", 0],
    ["1900-03-01T00:00:00+00:00", "1900-03-01T00:00:00Z", 0],
    ["2100-03-01T00:00:00.000009-01:00", "2100-03-01T01:00:00Z", 9],
    ["0100-01-01T00:00:00Z", "0100-01-01T00:00:00Z", 0],
  ])("%s", (text, sameMillisecond, micros) => {
    expect(timestampMicros(text)).toBe(Date.parse(sameMillisecond) * 1000 + micros);
  });
});
