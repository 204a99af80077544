// The hosted providers' keys come from the keychain; a key that is missing or cannot be
// read is sent as the empty key, and the service then refuses the call.
import { getKey } from "@/shell/keychain";
import type { AssistantProvider } from "./llm";

export async function assistantApiKey(provider: AssistantProvider): Promise<string> {
  if (provider === "ollama") return "";
  try {
    return (await getKey(provider === "openai" ? "assistant-openai" : "assistant-anthropic")) ?? "";
  } catch (e) {
    console.warn("Could not read the API key from the keychain:", e);
    return "";
  }
}
