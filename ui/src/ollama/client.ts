// The front end's own small client of the local Ollama service: reachability, the installed
// models and pulling a model with streamed progress. Every function takes the service's base URL.

export const DEFAULT_OLLAMA_URL = "http://127.0.0.1:11434";

const CHECK_TIME_LIMIT_MS = 5_000;
const LIST_TIME_LIMIT_MS = 10_000;

export interface OllamaCheck {
  installed: boolean;
  running: boolean;
  /** Present only when the service runs. */
  version?: string;
}

export interface OllamaModel {
  name: string;
  model: string;
}

export type PullStatus = "pulling" | "verifying" | "writing" | "success" | "error";

export interface PullProgress {
  status: PullStatus;
  total?: number;
  completed?: number;
  digest?: string;
  error?: string;
}

// A trailing "/" would give "//api/..." paths, which the service does not route.
function endpoint(baseUrl: string, path: string): string {
  return (baseUrl || DEFAULT_OLLAMA_URL).replace(/\/+$/, "") + path;
}

/** Runs `work` with a signal that aborts after `ms`; the limit covers reading the body too. */
async function withinTimeLimit<T>(ms: number, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`No answer within ${ms} ms`)), ms);
  try {
    return await work(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

function httpError(res: Response): Error {
  return new Error(`HTTP ${res.status}: ${res.statusText}`);
}

function errorMessage(e: unknown): string {
  return (e instanceof Error ? e.message : "") || "Unknown error";
}

/** Never fails: a service that cannot be reached counts as not installed. */
export async function checkOllama(baseUrl: string = DEFAULT_OLLAMA_URL): Promise<OllamaCheck> {
  try {
    return await withinTimeLimit(CHECK_TIME_LIMIT_MS, async (signal) => {
      const res = await fetch(endpoint(baseUrl, "/api/version"), { signal });
      if (!res.ok) return { installed: true, running: false };
      const body = (await res.json()) as { version?: unknown };
      return { installed: true, running: true, version: String(body?.version ?? "") };
    });
  } catch (e) {
    console.error("Error checking Ollama status:", e);
    return { installed: false, running: false };
  }
}

export async function listOllamaModels(baseUrl: string = DEFAULT_OLLAMA_URL): Promise<OllamaModel[]> {
  try {
    return await withinTimeLimit(LIST_TIME_LIMIT_MS, async (signal) => {
      const res = await fetch(endpoint(baseUrl, "/api/tags"), { signal });
      if (!res.ok) throw httpError(res);
      const body = (await res.json()) as { models?: unknown };
      return Array.isArray(body?.models) ? (body.models as OllamaModel[]) : [];
    });
  } catch (e) {
    console.error("Error listing Ollama models:", e);
    throw e;
  }
}

/** "qwen3" matches an installed "qwen3:8b"; "qwen3:8b" does not match "qwen3:4b". */
export function modelNameMatches(wanted: string, installed: unknown): boolean {
  if (typeof installed !== "string") return false;
  return installed === wanted || installed.split(":", 1)[0] === wanted;
}

/** Never fails: a failed listing counts as the model being absent. */
export async function ollamaModelExists(
  model: string,
  baseUrl: string = DEFAULT_OLLAMA_URL,
): Promise<boolean> {
  try {
    const models = await listOllamaModels(baseUrl);
    return models.some((m) => modelNameMatches(model, m?.name) || modelNameMatches(model, m?.model));
  } catch (e) {
    console.error("Error checking model existence:", e);
    return false;
  }
}

function progressStatus(status: string): PullStatus {
  switch (status) {
    case "verifying sha256 digest":
      return "verifying";
    case "writing manifest":
      return "writing";
    default:
      // "pulling manifest", "downloading" and the per-layer "pulling <digest>" lines
      return "pulling";
  }
}

function optionalNumber(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

class PullLineError extends Error {}

/** One stream line: true when it ends the pull successfully; throws on an `error` line. */
function handleLine(line: string, onProgress: (p: PullProgress) => void): boolean {
  let parsed: unknown;
  try {
    parsed = JSON.parse(line);
  } catch {
    parsed = undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    console.warn("Failed to parse progress line:", line);
    return false;
  }
  const obj = parsed as Record<string, unknown>;
  if ("error" in obj) throw new PullLineError(String(obj.error));
  const total = optionalNumber(obj.total);
  const completed = optionalNumber(obj.completed);
  if (obj.status === "success") {
    onProgress({ status: "success", total, completed });
    return true;
  }
  const digest = typeof obj.digest === "string" ? obj.digest : undefined;
  onProgress({ status: progressStatus(String(obj.status ?? "")), total, completed, digest });
  return false;
}

/**
 * Downloads a model into the service, reporting progress. Resolves when the pull has finished
 * (or was aborted through `signal`); rejects with the service's error otherwise.
 */
export async function pullOllamaModel(
  model: string,
  baseUrl: string = DEFAULT_OLLAMA_URL,
  onProgress: (p: PullProgress) => void = () => {},
  signal?: AbortSignal,
): Promise<void> {
  let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
  try {
    const res = await fetch(endpoint(baseUrl, "/api/pull"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ model, stream: true }),
      signal,
    });
    if (!res.ok) throw httpError(res);
    if (!res.body) throw new Error("No response body for streaming");
    reader = res.body.getReader();
    const decoder = new TextDecoder();
    // A line may arrive split over two reads: keep the unfinished tail until its line feed.
    let tail = "";
    for (;;) {
      const { done, value } = await reader.read();
      tail += done ? decoder.decode() : decoder.decode(value, { stream: true });
      const lines = tail.split("\n");
      tail = done ? "" : (lines.pop() ?? "");
      for (const line of lines) {
        if (line.trim() === "") continue;
        if (handleLine(line, onProgress)) return;
      }
      if (done) return;
    }
  } catch (e) {
    if (signal?.aborted) {
      console.info("Model pull aborted");
      return;
    }
    console.error("Error pulling model:", e);
    onProgress({ status: "error", error: errorMessage(e) });
    throw e instanceof PullLineError ? new Error(e.message) : e;
  } finally {
    // Lets the connection go when the pull ended before the body did.
    reader?.cancel().catch(() => {});
  }
}

/** The share of the bytes pulled, as a whole percentage; 0 while either count is unknown. */
export function pullPercent(p: PullProgress): number {
  if (!p.total || !p.completed) return 0;
  return Math.round((p.completed / p.total) * 100);
}
