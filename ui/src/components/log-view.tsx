import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useMemo, useRef, type ClipboardEvent, type KeyboardEvent } from "react";
import { LOG_DEFAULT_COLOUR, logLines, type LogLine } from "@/lib/ansi";
import { cn } from "@/lib/cn";

// The view's line height (leading-4) in pixels: every line is one row of the monospace face.
const LINE_HEIGHT = 16;
// A large log is drawn only where it is seen, with this many lines on each side.
const OVERSCAN = 40;
// A view not laid out (yet) draws the lines that this height holds.
const UNMEASURED_HEIGHT = 50 * LINE_HEIGHT;

interface Point {
  row: number;
  offset: number;
}

/** The line and the offset in its text of a selection end inside a drawn row, if it is in one. */
function pointOf(node: Node | null, offset: number): Point | undefined {
  const element = node instanceof Element ? node : node?.parentElement;
  const row = element?.closest<HTMLElement>("[data-log-row]");
  if (!row || !node) return undefined;
  const before = document.createRange();
  before.setStart(row, 0);
  before.setEnd(node, offset);
  return { row: Number(row.dataset.logRow), offset: before.toString().length };
}

function textBetween(lines: LogLine[], a: Point, b: Point): string {
  const [from, to] = a.row < b.row || (a.row === b.row && a.offset <= b.offset) ? [a, b] : [b, a];
  if (from.row === to.row) return lines[from.row]!.text.slice(from.offset, to.offset);
  const parts = [lines[from.row]!.text.slice(from.offset)];
  for (let i = from.row + 1; i < to.row; i++) parts.push(lines[i]!.text);
  parts.push(lines[to.row]!.text.slice(0, to.offset));
  return parts.join("\n");
}

/**
 * A run log as preformatted text in terminal colours, scrolling both ways; only the lines in
 * view are drawn, so a log of many megabytes opens and scrolls like a short one. The rows that
 * hold a selection's ends stay drawn, and copying takes the selected text from the log itself,
 * so a selection longer than the view copies whole. The text only ever becomes text nodes: a
 * log is plugin output and nothing in it runs as markup.
 */
export const LogView = memo(function LogView({ text, className }: { text?: string; className?: string }) {
  const { lines, widest } = useMemo(() => logLines(text ?? ""), [text]);
  const scroller = useRef<HTMLDivElement>(null);
  const kept = useRef<number[]>([]);
  const allSelected = useRef(false);

  const rangeExtractor = useCallback((range: Range) => {
    const rows = defaultRangeExtractor(range);
    for (const row of kept.current) if (row < range.count && !rows.includes(row)) rows.push(row);
    return rows.sort((a, b) => a - b);
  }, []);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT,
    overscan: OVERSCAN,
    rangeExtractor,
    observeElementRect: (instance, cb) =>
      observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : { ...rect, height: UNMEASURED_HEIGHT })),
  });

  // The rows of the selection's two ends stay drawn while it lasts.
  useEffect(() => {
    const onChange = () => {
      const selection = document.getSelection();
      const ends = selection
        ? [pointOf(selection.anchorNode, selection.anchorOffset), pointOf(selection.focusNode, selection.focusOffset)]
        : [];
      const rows = ends.filter((p): p is Point => p !== undefined).map((p) => p.row);
      if (rows.join() !== kept.current.join()) {
        kept.current = rows;
        virtualizer.measure();
      }
    };
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  }, [virtualizer]);

  const onCopy = (e: ClipboardEvent) => {
    const selection = document.getSelection();
    let copied: string | undefined;
    if (allSelected.current) copied = lines.map((l) => l.text).join("\n");
    else if (selection && !selection.isCollapsed) {
      const a = pointOf(selection.anchorNode, selection.anchorOffset);
      const b = pointOf(selection.focusNode, selection.focusOffset);
      if (a && b) copied = textBetween(lines, a, b);
    }
    if (copied === undefined) return;
    e.preventDefault();
    e.clipboardData.setData("text/plain", copied);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      const content = scroller.current?.firstElementChild;
      if (content) document.getSelection()?.selectAllChildren(content);
      allSelected.current = true;
    }
  };

  const base = "lirn-selectable overflow-auto font-mono text-[11px] leading-4";
  if (!text) {
    return (
      <pre className={cn(base, "whitespace-pre", className)} style={{ color: LOG_DEFAULT_COLOUR }} data-testid="log-view">
        No logs available
      </pre>
    );
  }
  return (
    <div
      ref={scroller}
      tabIndex={0}
      className={cn(base, "outline-none", className)}
      style={{ color: LOG_DEFAULT_COLOUR }}
      data-testid="log-view"
      onCopy={onCopy}
      onKeyDown={onKeyDown}
      onMouseDown={() => (allSelected.current = false)}
    >
      <div className="relative" style={{ height: virtualizer.getTotalSize(), minWidth: `${widest}ch` }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            data-log-row={row.index}
            className="absolute top-0 left-0 w-full whitespace-pre"
            style={{ height: LINE_HEIGHT, transform: `translateY(${row.start}px)` }}
          >
            {lines[row.index]!.pieces.map((p, i) =>
              p.colour ? (
                <span key={i} style={{ color: p.colour }}>
                  {p.text}
                </span>
              ) : (
                p.text
              ),
            )}
          </div>
        ))}
      </div>
    </div>
  );
});
