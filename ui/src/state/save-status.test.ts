import { createStore } from "jotai";
import { createDelayingAtom, SaveStatus, saveStatusAtom } from "./save-status";

describe("saveStatusAtom", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps SUCCESS for 5 s before it returns to IDLE", () => {
    const store = createStore();
    store.set(saveStatusAtom, SaveStatus.SUCCESS);
    expect(store.get(saveStatusAtom)).toBe(SaveStatus.SUCCESS);
    store.set(saveStatusAtom, SaveStatus.IDLE);
    vi.advanceTimersByTime(4999);
    expect(store.get(saveStatusAtom)).toBe(SaveStatus.SUCCESS);
    vi.advanceTimersByTime(1);
    expect(store.get(saveStatusAtom)).toBe(SaveStatus.IDLE);
  });

  it("shows ERROR at once and cancels a waiting return to IDLE", () => {
    const store = createStore();
    store.set(saveStatusAtom, SaveStatus.SUCCESS);
    store.set(saveStatusAtom, SaveStatus.IDLE);
    vi.advanceTimersByTime(3000);
    store.set(saveStatusAtom, SaveStatus.ERROR);
    expect(store.get(saveStatusAtom)).toBe(SaveStatus.ERROR);
    vi.advanceTimersByTime(10_000);
    expect(store.get(saveStatusAtom)).toBe(SaveStatus.ERROR);
  });

  it("keeps each window's status in its own store", () => {
    const a = createStore();
    const b = createStore();
    a.set(saveStatusAtom, SaveStatus.SAVING);
    expect(b.get(saveStatusAtom)).toBe(SaveStatus.IDLE);
  });
});

describe("createDelayingAtom", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("commits after the delay, at once on the initial value, and drops a replaced change", () => {
    const d = createDelayingAtom(0);
    const store = createStore();
    store.set(d.delayingValueAtom, 5);
    expect(store.get(d.currentValueAtom)).toBe(5);
    expect(store.get(d.isDelayingAtom)).toBe(true);
    expect(store.get(d.delayingValueAtom)).toBe(0);
    vi.advanceTimersByTime(499);
    store.set(d.delayingValueAtom, (prev) => prev + 1);
    vi.advanceTimersByTime(499);
    expect(store.get(d.delayingValueAtom)).toBe(0);
    vi.advanceTimersByTime(1);
    expect(store.get(d.delayingValueAtom)).toBe(6);
    expect(store.get(d.isDelayingAtom)).toBe(false);

    store.set(d.delayingValueAtom, 0); // the initial value, without alwaysDelay
    expect(store.get(d.delayingValueAtom)).toBe(0);
  });

  it("commits at once when commitNow says so, and clearTimeoutAtom drops a waiting change", () => {
    const d = createDelayingAtom("", { commitNow: (prev, next) => next.length < prev.length, delay: 100 });
    const store = createStore();
    store.set(d.delayingValueAtom, "abc");
    store.set(d.clearTimeoutAtom);
    expect(store.get(d.isDelayingAtom)).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(store.get(d.delayingValueAtom)).toBe("");
    store.set(d.delayingValueAtom, "ab"); // shorter than the current "abc": at once
    expect(store.get(d.delayingValueAtom)).toBe("ab");
  });
});
