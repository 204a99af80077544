// One question of Ask, from the expansion to the streamed answer. The page owns the
// messages; this reports what happens through the callbacks.
import type { LanguageModel } from "ai";
import { streamReply, type ChatMessage } from "@/models/llm";
import { toSearchQuery } from "@/lib/search-query";
import type { SearchResult } from "@/lib/search-result";
import { expandQueries } from "./expansion";
import { mergeHits } from "./merge";
import { answerPrompt, askErrorText, contextText } from "./prompts";

export const RETRIEVAL_LIMIT = 10;

export interface AskDeps {
  model: LanguageModel;
  /** The chosen model's name, for the error text. */
  modelName: string;
  /** `search_fts` with the joined words and a limit. */
  search(query: string, limit: number): Promise<SearchResult[]>;
}

export interface AskEvents {
  sources(ids: string[]): void;
  piece(text: string): void;
  /** The answer stream failed; the text is the one to show. */
  failed(errorText: string): void;
}

/** `history` is the conversation before the question, the question's own message included. */
export async function runAsk(
  question: string,
  history: readonly ChatMessage[],
  deps: AskDeps,
  events: AskEvents,
): Promise<void> {
  const queries = await expandQueries(deps.model, question);

  // One query after the other: a failing one adds nothing.
  const hitLists: SearchResult[][] = [];
  for (const query of queries) {
    try {
      hitLists.push(await deps.search(toSearchQuery(query), RETRIEVAL_LIMIT));
    } catch (e) {
      console.warn(`Search for "${query}" failed:`, e);
    }
  }
  const sources = mergeHits(hitLists);
  events.sources(sources.map((s) => s.id));

  const messages: ChatMessage[] = [
    ...history,
    { role: "user", content: answerPrompt(contextText(sources), question) },
  ];
  try {
    for await (const piece of streamReply({ model: deps.model, messages })) events.piece(piece);
  } catch (e) {
    console.warn("The answer stream failed:", e);
    events.failed(askErrorText(deps.modelName));
  }
}
