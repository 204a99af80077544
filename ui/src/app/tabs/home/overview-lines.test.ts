import { describe, expect, it } from "vitest";
import { itemsLine, queueLine } from "./overview-lines";

describe("Home overview lines", () => {
  it.each([
    ["3 created and 1 active", { total: 4, active: 1 }, "– Scraping"],
    ["3 created", { total: 3, active: 0 }, "– 3 items queued"],
    ["1 created", { total: 1, active: 0 }, "– 1 items queued"],
    ["none", { total: 0, active: 0 }, null],
    ["not read yet", undefined, null],
  ])("queue: %s", (_name, counts, line) => {
    expect(queueLine(counts)).toBe(line);
  });

  it.each([
    [0, null],
    [1, "– 1 Items"],
    [100000, "– 100000 Items"],
  ])("items: %i", (n, line) => {
    expect(itemsLine(n)).toBe(line);
  });
});
