// The one input line of the Search page: the text, the Ask switch and the send button. The
// text is not page state, so typing renders nothing else.
import { forwardRef, type KeyboardEvent } from "react";
import { cn } from "@/lib/cn";
import { symbols } from "@/symbols/symbols";
import type { SearchMode } from "./use-search-page";

export interface SearchInputProps {
  mode: SearchMode;
  busy: boolean;
  onSubmit: () => void;
  onToggleMode: () => void;
}

export const SearchInput = forwardRef<HTMLTextAreaElement, SearchInputProps>(function SearchInput(
  { mode, busy, onSubmit, onToggleMode },
  ref,
) {
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      onSubmit();
    }
  };
  return (
    <div className="mx-4 flex items-center gap-2 rounded-xl border border-gray-800 bg-gray-950/60 px-2 py-1.5">
      <textarea
        ref={ref}
        rows={1}
        onKeyDown={onKeyDown}
        placeholder={mode === "search" ? "Search lirn" : "Ask lirn"}
        className="lirn-selectable min-w-0 flex-1 resize-none bg-transparent px-1 text-gray-50 outline-none placeholder:text-gray-500"
      />
      <button
        type="button"
        onClick={onToggleMode}
        aria-pressed={mode === "ask"}
        className={cn(
          "flex h-6 items-center gap-1 rounded-md px-2 text-xs font-semibold transition-colors",
          mode === "ask" ? "bg-blue-500/20 text-blue-500" : "text-gray-300 hover:text-gray-50",
        )}
      >
        <span aria-hidden>{symbols.Sparkles}</span>
        Ask
      </button>
      <button
        type="button"
        aria-label="Send"
        disabled={busy}
        onClick={onSubmit}
        className="flex size-6 items-center justify-center rounded-full bg-gray-50 text-sm text-gray-950 disabled:opacity-40"
      >
        {symbols.ArrowUp}
      </button>
    </div>
  );
});
