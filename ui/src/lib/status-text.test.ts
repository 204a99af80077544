import { describe, expect, it } from "vitest";
import { capitaliseWords, runStatusText } from "./status-text";

describe("runStatusText", () => {
  it.each([
    [{ state: "processed", meta: {} }, "Processed"],
    [{ state: "failed", meta: { status: "fetching 3 pages" } }, "Fetching 3 Pages"],
    [{ state: "running", meta: { status: "" } }, "Running"],
    [{ state: "running", meta: { status: 7 } }, "Running"],
    [{ state: "running", meta: null }, "Running"],
    [{ state: "created", meta: { status: "already Upper  and\ttabs" } }, "Already Upper  And\tTabs"],
  ])("%j shows %s", (run, text) => {
    expect(runStatusText(run)).toBe(text);
  });

  it("keeps the rest of each word as written", () => {
    expect(capitaliseWords("éclair iPhone 250ms")).toBe("Éclair IPhone 250ms");
  });
});
