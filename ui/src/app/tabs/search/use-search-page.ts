// The Search page's state and its two actions. One busy flag for both modes: a submit while
// a search or an answer runs is ignored.
import { useCallback, useRef, useState } from "react";
import { assistantApiKey } from "@/models/api-keys";
import { hostedEndpoints } from "@/models/endpoints";
import { createAssistantModel } from "@/models/llm";
import { assistantChoice, type SettingsRowLike } from "@/state/model-config";
import { SEARCH_LIMIT_START, SEARCH_LIMIT_STEP, toSearchQuery } from "@/lib/search-query";
import type { SearchResult } from "@/lib/search-result";
import { invoke } from "@/shell/commands";
import { newMessageId, type AskMessage } from "./ask-message";
import { askErrorText } from "./ask/prompts";
import { runAsk } from "./ask/run-ask";

export type SearchMode = "search" | "ask";

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

function searchFts(query: string, limit: number): Promise<SearchResult[]> {
  return invoke<SearchResult[]>("search_fts", { query, limit });
}

/**
 * `settingsRow` is the row as read so far (undefined until it arrives); `settingsRowReady`
 * answers it once it has arrived.
 */
export function useSearchPage(
  settingsRow: SettingsRowLike | null | undefined,
  settingsRowReady: () => Promise<SettingsRowLike | null | undefined> = async () => undefined,
) {
  const [mode, setMode] = useState<SearchMode>("search");
  const [shown, setShown] = useState(false);
  const [busy, setBusyState] = useState(false);
  const [submittedText, setSubmittedText] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searchTime, setSearchTime] = useState(() => new Date().toISOString());
  const [searchError, setSearchError] = useState<string | null>(null);
  const [searchLimit, setSearchLimit] = useState(SEARCH_LIMIT_START);
  const [messages, setMessages] = useState<AskMessage[]>([]);
  const [askError, setAskError] = useState<string | null>(null);

  // Read synchronously by submits, so two submits in one tick cannot both start.
  const busyRef = useRef(false);
  const messagesRef = useRef<AskMessage[]>([]);
  const rowRef = useRef(settingsRow);
  rowRef.current = settingsRow;
  const rowReadyRef = useRef(settingsRowReady);
  rowReadyRef.current = settingsRowReady;

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };
  const updateMessages = (change: (m: AskMessage[]) => AskMessage[]) => {
    messagesRef.current = change(messagesRef.current);
    setMessages(messagesRef.current);
  };

  const search = useCallback(async (text: string, limit: number) => {
    setSearchError(null);
    setBusy(true);
    setSubmittedText(text);
    try {
      const hits = await searchFts(toSearchQuery(text), limit);
      setSearchTime(new Date().toISOString());
      setResults(hits);
    } catch (e) {
      setResults([]);
      setSearchError(`Failed to perform search: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  }, []);

  const ask = useCallback(async (question: string) => {
    setAskError(null);
    const user: AskMessage = { id: newMessageId(), role: "user", content: question };
    const answer: AskMessage = { id: newMessageId(), role: "assistant", content: "", sources: [] };
    // The history as it stands at the submit.
    const history = [
      ...messagesRef.current.map(({ role, content }) => ({ role, content })),
      { role: "user" as const, content: question },
    ];
    updateMessages((m) => [...m, user, answer]);
    setBusy(true);
    const patch = (change: (m: AskMessage) => AskMessage) =>
      updateMessages((all) => all.map((m) => (m.id === answer.id ? change(m) : m)));
    let choice = assistantChoice(rowRef.current);
    const failed = (text: string) => {
      setAskError(text);
      updateMessages((all) => all.filter((m) => m.id !== answer.id || m.content !== ""));
    };
    try {
      // A question asked before the row has arrived waits for it: the defaults name another
      // model and service than the user chose.
      if (rowRef.current === undefined) {
        const row = await rowReadyRef.current().catch((e: unknown) => {
          console.warn("The settings row could not be read:", e);
          return undefined;
        });
        choice = assistantChoice(row);
      }
      const apiKey = await assistantApiKey(choice.provider);
      const model = createAssistantModel(choice, apiKey, hostedEndpoints());
      await runAsk(
        question,
        history,
        { model, modelName: choice.model, search: searchFts },
        {
          sources: (ids) => patch((m) => ({ ...m, sources: ids })),
          piece: (text) => patch((m) => ({ ...m, content: m.content + text })),
          failed,
        },
      );
    } catch (e) {
      console.warn("Ask failed:", e);
      failed(askErrorText(choice.model));
    } finally {
      setBusy(false);
    }
  }, []);

  /** Answers whether the text was taken (it is ignored when blank or while busy). */
  const submit = useCallback(
    (raw: string): boolean => {
      const text = raw.trim();
      if (text === "" || busyRef.current) return false;
      setShown(true);
      if (mode === "search") void search(text, searchLimit);
      else void ask(text);
      return true;
    },
    [mode, search, ask, searchLimit],
  );

  const showMore = useCallback(() => {
    if (busyRef.current) return;
    const limit = searchLimit + SEARCH_LIMIT_STEP;
    setSearchLimit(limit);
    void search(submittedText, limit);
  }, [search, searchLimit, submittedText]);

  const toggleMode = useCallback(() => setMode((m) => (m === "search" ? "ask" : "search")), []);

  return {
    mode, shown, busy, submittedText, results, searchTime, searchError, searchLimit, messages, askError,
    submit, showMore, toggleMode,
  };
}
