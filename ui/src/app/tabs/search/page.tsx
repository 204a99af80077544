// Search and Ask. Before the first submit the input stands in the middle; then the panel of
// the current mode takes the free space (the conversation above the input, the results
// below it), growing over 0.3 s while the panels cross-fade.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef } from "react";
import { TooltipProvider } from "@/components/tooltip";
import { cn } from "@/lib/cn";
import { SETTINGS_ROW_QUERY_KEY, readSettingsRow, type SettingsRow } from "@/state/settings-row";
import { useGatewayQuery } from "@/state/use-gateway-query";
import { ConversationPanel } from "./conversation-panel";
import { ResultsPanel } from "./results-panel";
import { SearchInput } from "./search-input";
import { useSearchPage } from "./use-search-page";

// The areas size from their share of the free space alone (a zero basis), never from what
// they hold, so the hidden panel takes none of it however long its content is. They clip
// rather than scroll: a scroll into view inside a panel cannot shift the area itself.
const GROW = "min-h-0 basis-0 overflow-clip transition-[flex-grow] duration-300 ease-in-out";

/** The leaving panel fades out first; the coming one fades in after it. */
function fade(visible: boolean) {
  return cn(
    "h-full transition-opacity duration-200",
    visible ? "opacity-100 delay-200" : "pointer-events-none opacity-0 delay-0",
  );
}

export default function SearchPage() {
  const { data: settingsRow } = useGatewayQuery([...SETTINGS_ROW_QUERY_KEY], readSettingsRow);
  const queryClient = useQueryClient();
  // The read in flight, or a new one, through the query above (the cache reuses its reader).
  const settingsRowReady = useCallback(
    () => queryClient.ensureQueryData<SettingsRow>({ queryKey: [...SETTINGS_ROW_QUERY_KEY] }),
    [queryClient],
  );
  const page = useSearchPage(settingsRow, settingsRowReady);
  const input = useRef<HTMLTextAreaElement>(null);

  const { submit, mode } = page;
  const onSubmit = useCallback(() => {
    const el = input.current;
    if (!el) return;
    if (submit(el.value) && mode === "ask") el.value = "";
  }, [submit, mode]);

  const askShown = page.shown && page.mode === "ask";
  const searchShown = page.shown && page.mode === "search";

  return (
    <TooltipProvider>
      <div className="flex h-full min-h-0 w-full flex-col">
        <div data-area="conversation" className={cn(GROW, !page.shown || askShown ? "grow" : "grow-0")}>
          {page.shown && (
            <div className={fade(askShown)} aria-hidden={!askShown}>
              {/* A search's busy flag is not the conversation's: while the results show, the hidden
                  panel would otherwise draw its "Thinking..." sweep and scroll through the search. */}
              <ConversationPanel messages={page.messages} busy={page.busy && page.mode === "ask"} error={page.askError} />
            </div>
          )}
        </div>
        <div className={cn("shrink-0 py-2", askShown && "pt-0")}>
          <SearchInput
            ref={input}
            mode={page.mode}
            busy={page.busy}
            onSubmit={onSubmit}
            onToggleMode={page.toggleMode}
          />
        </div>
        <div data-area="results" className={cn(GROW, !page.shown || searchShown ? "grow" : "grow-0")}>
          {page.shown && (
            <div className={cn(fade(searchShown), "overflow-y-auto")} aria-hidden={!searchShown}>
              <ResultsPanel
                results={page.results}
                busy={page.busy}
                error={page.searchError}
                submittedText={page.submittedText}
                limit={page.searchLimit}
                searchTime={page.searchTime}
                onShowMore={page.showMore}
              />
            </div>
          )}
        </div>
      </div>
    </TooltipProvider>
  );
}
