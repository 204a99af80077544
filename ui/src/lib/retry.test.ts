import { retry } from "./retry";

describe("retry", () => {
  it("logs every failed attempt and throws the last error", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let n = 0;
    const fn = vi.fn(async () => {
      throw new Error(`failure ${++n}`);
    });
    await expect(retry(fn)).rejects.toThrow("failure 3");
    expect(fn).toHaveBeenCalledTimes(3);
    expect(warn.mock.calls.map((c) => [c[0], (c[1] as Error).message])).toEqual([
      ["Attempt 1/3 failed:", "failure 1"],
      ["Attempt 2/3 failed:", "failure 2"],
      ["Attempt 3/3 failed:", "failure 3"],
    ]);
  });

  it("answers the first result and stops trying", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fn = vi.fn().mockRejectedValueOnce(new Error("busy")).mockResolvedValue("done");
    await expect(retry(fn, 5)).resolves.toBe("done");
    expect(fn).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe("Attempt 1/5 failed:");
  });
});
