// The hosted providers' API keys, kept in the desktop's secret store, never in the database.
import { serviceCall } from "./ipc";

export type KeychainEntry = "assistant-openai" | "assistant-anthropic" | "embedding-openai";

/** The stored key, or "" when there is none. */
export function getKey(entry: KeychainEntry): Promise<string> {
  return serviceCall<string>("keychain", "get", { entry });
}

/** Stores the key; an empty key deletes the entry. */
export function setKey(entry: KeychainEntry, key: string): Promise<void> {
  return serviceCall("keychain", "set", { entry, key });
}

export function deleteKey(entry: KeychainEntry): Promise<void> {
  return serviceCall("keychain", "delete", { entry });
}
