import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkOllama,
  listOllamaModels,
  ollamaModelExists,
  pullOllamaModel,
  pullPercent,
  type PullProgress,
} from "./client";
import { closedPort } from "@/test/closed-port";
import { gate, jsonLines, startFakeOllama, type FakeOllama } from "@/test/fake-model-server";

let ollama: FakeOllama;

beforeEach(async () => {
  ollama = await startFakeOllama();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => ollama.close());

describe("checkOllama", () => {
  it("reports a running service with its version", async () => {
    ollama.version.body = JSON.stringify({ version: "0.6.8" });
    expect(await checkOllama(ollama.url)).toEqual({ installed: true, running: true, version: "0.6.8" });
  });

  it("reports a service answering with an error status as installed but not running", async () => {
    ollama.version = { status: 503, body: "busy" };
    expect(await checkOllama(ollama.url)).toEqual({ installed: true, running: false });
  });

  it("reports an unreachable port as not installed and logs why", async () => {
    const port = await closedPort();
    expect(await checkOllama(`http://127.0.0.1:${port}`)).toEqual({ installed: false, running: false });
    expect(console.error).toHaveBeenCalledWith("Error checking Ollama status:", expect.anything());
  });

  it("reports an unreadable body as not installed", async () => {
    ollama.version.body = "not json";
    expect(await checkOllama(ollama.url)).toEqual({ installed: false, running: false });
  });

  it("takes a base URL with a trailing slash", async () => {
    expect((await checkOllama(ollama.url + "/")).running).toBe(true);
  });
});

describe("listOllamaModels and ollamaModelExists", () => {
  it("answers the installed models, or none when the answer has no list", async () => {
    ollama.tags.body = JSON.stringify({ models: [{ name: "qwen3:8b", model: "qwen3:8b", size: 5 }] });
    expect(await listOllamaModels(ollama.url)).toEqual([{ name: "qwen3:8b", model: "qwen3:8b", size: 5 }]);
    ollama.tags.body = "{}";
    expect(await listOllamaModels(ollama.url)).toEqual([]);
  });

  it("fails on an error status with its code and text", async () => {
    ollama.tags = { status: 500, body: "{}" };
    await expect(listOllamaModels(ollama.url)).rejects.toThrow("HTTP 500: Internal Server Error");
    expect(console.error).toHaveBeenCalledWith("Error listing Ollama models:", expect.any(Error));
  });

  it.each([
    ["qwen3", [{ name: "qwen3:8b", model: "qwen3:8b" }], true],
    ["qwen3:8b", [{ name: "qwen3:8b", model: "qwen3:8b" }], true],
    ["qwen3:8b", [{ name: "qwen3:4b", model: "qwen3:4b" }], false],
    ["qwen3:8b", [{ name: "qwen3", model: "qwen3" }], false],
    ["qwen", [{ name: "qwen3:8b", model: "qwen3:8b" }], false],
    ["nomic-embed-text", [{ name: "mine", model: "nomic-embed-text:latest" }], true],
    ["nomic-embed-text", [], false],
  ])("%s among %j: %s", async (wanted, models, expected) => {
    ollama.tags.body = JSON.stringify({ models });
    expect(await ollamaModelExists(wanted, ollama.url)).toBe(expected);
  });

  it("counts a failed listing as absent", async () => {
    ollama.tags = { status: 500, body: "" };
    expect(await ollamaModelExists("qwen3", ollama.url)).toBe(false);
    const port = await closedPort();
    expect(await ollamaModelExists("qwen3", `http://127.0.0.1:${port}`)).toBe(false);
    expect(console.error).toHaveBeenCalledWith("Error checking model existence:", expect.any(Error));
  });
});

describe("pullOllamaModel", () => {
  function track() {
    const seen: PullProgress[] = [];
    let settled = false;
    return {
      seen,
      onProgress: (p: PullProgress) => seen.push(p),
      settledYet: () => settled,
      watch<T>(p: Promise<T>) {
        p.then(
          () => (settled = true),
          () => (settled = true),
        );
        return p;
      },
    };
  }

  it("reports every layer and finishes only on the final success line", async () => {
    const beforeSuccess = gate();
    const progressed = gate();
    ollama.pull.steps = [
      jsonLines(
        { status: "pulling manifest" },
        { status: "pulling aaa", digest: "sha256:aaa", total: 1000, completed: 250 },
        { status: "pulling aaa", digest: "sha256:aaa", total: 1000, completed: 1000 },
        { status: "pulling bbb", digest: "sha256:bbb", total: 200, completed: 200 },
        { status: "verifying sha256 digest" },
        { status: "writing manifest" },
      ),
      async () => {
        progressed.open();
        await beforeSuccess.wait();
      },
      jsonLines({ status: "success" }),
    ];
    const t = track();
    const pull = t.watch(pullOllamaModel("qwen3:8b", ollama.url, t.onProgress));
    await progressed.wait();
    await vi.waitFor(() => expect(t.seen).toHaveLength(6));
    expect(t.settledYet()).toBe(false);
    beforeSuccess.open();
    await expect(pull).resolves.toBeUndefined();
    expect(ollama.bodies("/api/pull")).toEqual([{ model: "qwen3:8b", stream: true }]);
    expect(t.seen).toEqual([
      { status: "pulling" },
      { status: "pulling", digest: "sha256:aaa", total: 1000, completed: 250 },
      { status: "pulling", digest: "sha256:aaa", total: 1000, completed: 1000 },
      { status: "pulling", digest: "sha256:bbb", total: 200, completed: 200 },
      { status: "verifying" },
      { status: "writing" },
      { status: "success" },
    ]);
  });

  it("fails at once on an error line, while the stream stays open", async () => {
    ollama.pull.end = false;
    ollama.pull.steps = [
      jsonLines({ status: "pulling manifest" }, { error: "pull model manifest: file does not exist" }),
    ];
    const t = track();
    await expect(pullOllamaModel("nope", ollama.url, t.onProgress)).rejects.toThrow(
      "pull model manifest: file does not exist",
    );
    expect(t.seen.at(-1)).toEqual({ status: "error", error: "pull model manifest: file does not exist" });
    expect(t.seen.filter((p) => p.status === "error")).toHaveLength(1);
  });

  it("fails on an error status", async () => {
    ollama.pull.status = 500;
    const t = track();
    await expect(pullOllamaModel("qwen3", ollama.url, t.onProgress)).rejects.toThrow(
      "HTTP 500: Internal Server Error",
    );
    expect(t.seen).toEqual([{ status: "error", error: "HTTP 500: Internal Server Error" }]);
  });

  it("joins a line that arrives in two pieces, and skips a line that is not JSON", async () => {
    const firstRead = gate();
    const line = JSON.stringify({ status: "pulling ccc", digest: "sha256:ccc", total: 10, completed: 5 });
    ollama.pull.steps = [
      jsonLines({ status: "pulling manifest" }) + line.slice(0, 17),
      // The second half goes out only once the client has handled what came before it.
      () => firstRead.wait(),
      line.slice(17) + "\n\nnot json at all\n",
      jsonLines({ status: "success", total: 10, completed: 10 }),
    ];
    const t = track();
    const pull = pullOllamaModel("qwen3", ollama.url, (p) => {
      t.onProgress(p);
      firstRead.open();
    });
    await expect(pull).resolves.toBeUndefined();
    expect(t.seen).toEqual([
      { status: "pulling" },
      { status: "pulling", digest: "sha256:ccc", total: 10, completed: 5 },
      { status: "success", total: 10, completed: 10 },
    ]);
    expect(console.warn).toHaveBeenCalledWith("Failed to parse progress line:", "not json at all");
  });

  it("answers without error when aborted mid-stream", async () => {
    ollama.pull.end = false;
    ollama.pull.steps = [jsonLines({ status: "pulling manifest" })];
    const controller = new AbortController();
    const t = track();
    const pull = pullOllamaModel("qwen3", ollama.url, (p) => {
      t.onProgress(p);
      controller.abort();
    }, controller.signal);
    await expect(pull).resolves.toBeUndefined();
    expect(t.seen).toEqual([{ status: "pulling" }]);
    expect(console.info).toHaveBeenCalledWith("Model pull aborted");
  });
});

describe("pullPercent", () => {
  it.each<[PullProgress, number]>([
    [{ status: "pulling", total: 1000, completed: 333 }, 33],
    [{ status: "pulling", total: 1000, completed: 335 }, 34],
    [{ status: "pulling", total: 200, completed: 200 }, 100],
    [{ status: "pulling", total: 0, completed: 0 }, 0],
    [{ status: "pulling", total: 100 }, 0],
    [{ status: "verifying" }, 0],
  ])("%j gives %d", (progress, expected) => {
    expect(pullPercent(progress)).toBe(expected);
  });
});
