import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withBackoff } from "./backoff";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

function failing(times: number[], succeedOnAttempt = Infinity) {
  const start = Date.now();
  return () => {
    times.push(Date.now() - start);
    return times.length >= succeedOnAttempt ? Promise.resolve(`answer ${times.length}`) : Promise.reject(new Error("down"));
  };
}

function settledWith<T>(p: Promise<T>) {
  const state: { done: boolean; value?: T } = { done: false };
  void p.then((value) => Object.assign(state, { done: true, value }));
  return state;
}

describe("withBackoff", () => {
  it("doubles the pause after each failure, without bound, until an attempt succeeds", async () => {
    const times: number[] = [];
    const result = settledWith(withBackoff("initialize", failing(times, 10)));
    await vi.advanceTimersByTimeAsync(25_550);
    expect(times).toEqual([0, 50, 150, 350, 750, 1550, 3150, 6350, 12750, 25550]);
    expect(result).toEqual({ done: true, value: "answer 10" });
    expect(console.warn).toHaveBeenCalledTimes(9);
  });

  it.each([
    ["always failing", () => Promise.reject(new Error("No database pool found"))],
    ["hanging", () => new Promise<never>(() => {})],
  ])("a time limit ends the sequence at the limit when the attempts keep %s", async (_, attempt) => {
    const spy = vi.fn(attempt);
    const result = settledWith(withBackoff("status", spy, { timeLimitMs: 5_000 }));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(result.done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({ done: true, value: undefined });
    const attempts = spy.mock.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(spy.mock.calls.length).toBe(attempts);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("makes seven attempts within a five second limit", async () => {
    const times: number[] = [];
    void withBackoff("status", failing(times), { timeLimitMs: 5_000 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times).toEqual([0, 50, 150, 350, 750, 1550, 3150]);
  });

  it("answers at once when the first attempt succeeds, leaving no timer behind", async () => {
    await expect(withBackoff("status", async () => false, { timeLimitMs: 5_000 })).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("treats an attempt that throws before answering as a failure", async () => {
    let calls = 0;
    const result = settledWith(
      withBackoff("start", () => {
        calls += 1;
        if (calls === 1) throw new Error("sync");
        return Promise.resolve("ok");
      }),
    );
    await vi.advanceTimersByTimeAsync(50);
    expect(result).toEqual({ done: true, value: "ok" });
  });
});
