// The REST gateway on the loopback interface. Every request carries the window's token, so
// the database sees the role that the token names.
import { PostgrestClient } from "@supabase/postgrest-js";

export const GATEWAY_URL = "http://127.0.0.1:55000";

export type GatewayClient = PostgrestClient;

// A read sent as the gateway starts meets its port still closed for some tens of milliseconds,
// and the client library waits a second before its own next try: reads that reach no gateway
// go out again soon, a few times. Writes never go out twice.
const READ_RETRY_MS = [25, 50, 100, 200, 400];
const READ_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);

function retryingReads(): typeof fetch {
  return async (input, init) => {
    const method = (init?.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
    for (let attempt = 0; ; attempt++) {
      try {
        return await globalThis.fetch(input, init);
      } catch (e) {
        const aborted = init?.signal?.aborted || (e as { name?: unknown } | null)?.name === "AbortError";
        if (aborted || !READ_METHODS.has(method) || attempt >= READ_RETRY_MS.length) throw e;
        await new Promise((resolve) => setTimeout(resolve, READ_RETRY_MS[attempt]));
      }
    }
  };
}

/** The client for one token; `schema("pgboss")` switches a request to the queue's schema. */
export function createGatewayClient(token: string, url: string = GATEWAY_URL): GatewayClient {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  return new PostgrestClient(url, {
    headers,
    schema: "public",
    fetch: retryingReads(),
  });
}

/** What a failed gateway read or write rejects with: the gateway's own message. */
export class GatewayError extends Error {
  readonly code: string | undefined;
  constructor(message: string, code?: string) {
    super(message);
    this.name = "GatewayError";
    this.code = code;
  }
}

/** The data of a postgrest-js answer, or its error as a GatewayError. */
export function unwrap<T>(answer: { data: T | null; error: { message: string; code?: string } | null }): T {
  if (answer.error) throw new GatewayError(answer.error.message, answer.error.code);
  return answer.data as T;
}
