import { memo, useMemo } from "react";
import { LOG_DEFAULT_COLOUR, splitColourCodes } from "@/lib/ansi";
import { cn } from "@/lib/cn";

/**
 * A run log as plain preformatted text in terminal colours. The text only ever becomes text
 * nodes: a log is plugin output and nothing in it runs as markup.
 */
export const LogView = memo(function LogView({ text, className }: { text?: string; className?: string }) {
  const pieces = useMemo(() => (text ? splitColourCodes(text) : []), [text]);
  return (
    <pre
      className={cn("lirn-selectable overflow-auto whitespace-pre font-mono text-[11px] leading-4", className)}
      style={{ color: LOG_DEFAULT_COLOUR }}
      data-testid="log-view"
    >
      {text
        ? pieces.map((p, i) =>
            p.colour ? (
              <span key={i} style={{ color: p.colour }}>
                {p.text}
              </span>
            ) : (
              p.text
            ),
          )
        : "No logs available"}
    </pre>
  );
});
