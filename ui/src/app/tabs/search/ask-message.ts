export interface AskMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  /** Assistant messages: entry k is the item the answer prompt gave as source k. */
  sources?: string[];
}

/** A random id of up to 8 base-36 characters. */
export function newMessageId(): string {
  return Math.random().toString(36).slice(2, 10);
}
