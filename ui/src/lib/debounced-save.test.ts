import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDebouncedSave, shouldSaveName } from "./debounced-save";

describe("createDebouncedSave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves once, 500 ms after the last change", () => {
    const run = vi.fn();
    const save = createDebouncedSave(run);
    save.schedule();
    vi.advanceTimersByTime(400);
    save.schedule();
    vi.advanceTimersByTime(499);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("drops a save that has not started", () => {
    const run = vi.fn();
    const save = createDebouncedSave(run);
    save.schedule();
    vi.advanceTimersByTime(300);
    save.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
  });
});

describe("shouldSaveName", () => {
  it.each([
    [undefined, "new", false],
    ["Stored", "Stored", false],
    ["Stored", "Renamed", true],
    ["Stored", "", true],
  ])("stored %s, typed %j: %s", (stored, typed, saves) => {
    expect(shouldSaveName(stored, typed)).toBe(saves);
  });
});
