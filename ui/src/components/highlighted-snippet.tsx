// A search snippet: only the <mark> and </mark> that the search puts around matched words
// are drawn, as highlights; every other character, markup included, is text.
import { memo } from "react";

export interface SnippetPart {
  text: string;
  marked: boolean;
}

const TAG = /<mark>|<\/mark>/g;

export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let marked = false;
  let last = 0;
  const push = (text: string) => {
    if (text) parts.push({ text, marked });
  };
  for (const m of snippet.matchAll(TAG)) {
    push(snippet.slice(last, m.index));
    marked = m[0] === "<mark>";
    last = m.index + m[0].length;
  }
  push(snippet.slice(last));
  return parts;
}

export const HighlightedSnippet = memo(function HighlightedSnippet({ snippet }: { snippet: string }) {
  return (
    <>
      {snippetParts(snippet).map((part, i) =>
        part.marked ? (
          <mark
            key={i}
            className="rounded-[2px] border border-solid border-[rgba(255,228,132,0.6)] bg-[rgba(255,228,132,0.3)] px-px font-normal text-inherit"
          >
            {part.text}
          </mark>
        ) : (
          <span key={i}>{part.text}</span>
        ),
      )}
    </>
  );
});
