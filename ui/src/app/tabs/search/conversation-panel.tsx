// The Ask conversation: the user's questions on the right, the answers on the left with their
// citation chips, kept scrolled to the end unless the user has scrolled up.
import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { MemoizedMarkdown } from "@/markdown/memoized-markdown";
import { MessageProvider } from "@/markdown/message-context";
import { symbols } from "@/symbols/symbols";
import type { AskMessage } from "./ask-message";
import { ThinkingLine } from "./thinking-line";

// Markdown blocks of a message: lists, code, quotes and tables drawn as such.
const PROSE =
  "[&_p]:my-1 [&_ul]:my-1 [&_ul]:list-disc [&_ul]:pl-5 [&_ol]:my-1 [&_ol]:list-decimal [&_ol]:pl-5 [&_li]:my-0.5 " +
  "[&_h1]:my-1.5 [&_h1]:text-base [&_h1]:font-bold [&_h2]:my-1.5 [&_h2]:font-bold [&_h3]:my-1 [&_h3]:font-semibold " +
  "[&_pre]:my-1.5 [&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-gray-950/70 [&_pre]:p-2 [&_code]:text-[12px] " +
  "[&_a]:text-blue-500 [&_a]:underline [&_blockquote]:my-1 [&_blockquote]:border-l-2 [&_blockquote]:border-gray-600 [&_blockquote]:pl-2 " +
  "[&_table]:my-1.5 [&_td]:border [&_td]:border-gray-700 [&_td]:px-1.5 [&_th]:border [&_th]:border-gray-700 [&_th]:px-1.5";

const MessageView = memo(function MessageView({ message }: { message: AskMessage }) {
  const body = (
    <MessageProvider sources={message.sources ?? []}>
      <MemoizedMarkdown id={message.id} content={message.content} />
    </MessageProvider>
  );
  return message.role === "user" ? (
    <div data-role="user" className={`lirn-selectable ml-auto max-w-[80%] rounded-2xl bg-gray-800 px-3 py-1.5 text-sm [overflow-wrap:anywhere] text-gray-50 ${PROSE}`}>
      {body}
    </div>
  ) : (
    <div data-role="assistant" className={`lirn-selectable mr-auto max-w-full px-1 text-sm leading-5 [overflow-wrap:anywhere] text-gray-100 ${PROSE}`}>
      {body}
    </div>
  );
});

export interface ConversationPanelProps {
  messages: AskMessage[];
  busy: boolean;
  error: string | null;
}

/** How close to the end still counts as "at the end". */
const END_SLACK_PX = 16;

export const ConversationPanel = memo(function ConversationPanel({ messages, busy, error }: ConversationPanelProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [atEnd, setAtEnd] = useState(true);
  const atEndRef = useRef(true);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const end = el.scrollHeight - el.scrollTop - el.clientHeight <= END_SLACK_PX;
    atEndRef.current = end;
    setAtEnd(end);
  }, []);

  const toEnd = useCallback((smooth: boolean) => {
    const el = scroller.current;
    if (!el) return;
    if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
    else el.scrollTop = el.scrollHeight;
  }, []);

  // Growing content follows the end while the user is there.
  useLayoutEffect(() => {
    if (atEndRef.current) toEnd(false);
  }, [messages, busy, toEnd]);

  const last = messages[messages.length - 1];
  const thinking = busy && (last === undefined || last.role === "user" || last.content === "");

  if (messages.length === 0 && !busy && error === null) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-gray-400">Ask your memories...</div>
    );
  }

  // The messages keep their own heights and the list scrolls: no element has a minimum height
  // here, so a flex column would otherwise squeeze them to fit.
  return (
    <div className="relative h-full min-h-0">
      <div ref={scroller} onScroll={onScroll} className="flex h-full flex-col gap-3 overflow-y-auto px-4 pt-2 pb-3 [&>*]:shrink-0">
        {error !== null && (
          <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm [overflow-wrap:anywhere] text-red-400">
            {error}
          </div>
        )}
        {messages.length === 0 && !busy ? (
          <div className="flex flex-1 items-center justify-center text-sm text-gray-400">Ask your memories...</div>
        ) : (
          messages.map((m) => <MessageView key={m.id} message={m} />)
        )}
        {thinking && <ThinkingLine />}
      </div>
      {!atEnd && (
        <button
          type="button"
          aria-label="Scroll to the end"
          onClick={() => toEnd(true)}
          className="absolute bottom-2 left-1/2 flex size-7 -translate-x-1/2 items-center justify-center rounded-full bg-gray-800/90 text-sm text-gray-100 shadow hover:bg-gray-700"
        >
          {symbols.ArrowDown}
        </button>
      )}
    </div>
  );
});
