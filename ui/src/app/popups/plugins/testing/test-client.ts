// The window's gateway client, pointed at the test's gateway instead of the app's port.
import { PostgrestClient } from "@supabase/postgrest-js";

let current = new PostgrestClient("http://127.0.0.1:9");

export function pointClientAt(url: string): void {
  current = new PostgrestClient(url, { headers: { Authorization: "Bearer test-token" } });
}

export function usePostgrestForTest(): PostgrestClient {
  return current;
}
