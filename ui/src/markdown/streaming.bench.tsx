// The cost of one appended piece of a streamed answer, at 2,000 tokens beside 100 tokens:
// earlier blocks are memoised, so the long answer should cost about what the short one does.
// It measures the React build the application ships, which React picks by NODE_ENV:
//   NODE_ENV=production npx vitest bench --run src/markdown/streaming.bench.tsx
import type { ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, bench, describe } from "vitest";
import { TooltipProvider } from "@/components/tooltip";
import { MessageProvider } from "./message-context";
import { MemoizedMarkdown } from "./memoized-markdown";

if (process.env.NODE_ENV !== "production")
  throw new Error("run with NODE_ENV=production: the application ships React's production build");

// About 25 tokens a paragraph, with a citation in each.
const paragraph = (i: number) =>
  `Paragraph ${i} tells where the **bike** was left and which code opens the lock in the shed <source id="${i % 20}"/>.\n\n`;

function answerOf(tokens: number): string {
  let text = "<answer>\n";
  for (let i = 0; text.split(/\s+/).length < tokens; i++) text += paragraph(i);
  return text;
}

const roots: Root[] = [];

function streamer(tokens: number) {
  const sources = Array.from({ length: 20 }, (_, i) => `item-${i}`);
  const answer = (content: string): ReactNode => (
    <TooltipProvider>
      <MessageProvider sources={sources}>
        <MemoizedMarkdown id="m" content={content} />
      </MessageProvider>
    </TooltipProvider>
  );
  let content = answerOf(tokens);
  const root = createRoot(document.body.appendChild(document.createElement("div")));
  roots.push(root);
  flushSync(() => root.render(answer(content)));
  let n = 0;
  return () => {
    // A new piece lands in the last block; the render and its commit finish inside the call.
    content = `${content} word${n++}`;
    flushSync(() => root.render(answer(content)));
  };
}

describe("one appended piece", () => {
  const short = streamer(100);
  const long = streamer(2000);
  afterAll(() => roots.forEach((root) => root.unmount()));
  bench("100-token answer", short, { time: 1500 });
  bench("2,000-token answer", long, { time: 1500 });
});
