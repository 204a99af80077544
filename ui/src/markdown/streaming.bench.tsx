// The cost of one appended piece of a streamed answer, at 2,000 tokens beside 100 tokens:
// earlier blocks are memoised, so the long answer should cost about what the short one does.
//   npx vitest bench --run src/markdown/streaming.bench.tsx
import { act, cleanup, render } from "@testing-library/react";
import { afterAll, bench, describe } from "vitest";
import { TooltipProvider } from "@/components/tooltip";
import { MessageProvider } from "./message-context";
import { MemoizedMarkdown } from "./memoized-markdown";

// About 25 tokens a paragraph, with a citation in each.
const paragraph = (i: number) =>
  `Paragraph ${i} tells where the **bike** was left and which code opens the lock in the shed <source id="${i % 20}"/>.\n\n`;

function answerOf(tokens: number): string {
  let text = "<answer>\n";
  for (let i = 0; text.split(/\s+/).length < tokens; i++) text += paragraph(i);
  return text;
}

function streamer(tokens: number) {
  const base = answerOf(tokens);
  const sources = Array.from({ length: 20 }, (_, i) => `item-${i}`);
  let content = base;
  const view = render(
    <TooltipProvider>
      <MessageProvider sources={sources}>
        <MemoizedMarkdown id="m" content={content} />
      </MessageProvider>
    </TooltipProvider>,
  );
  let n = 0;
  return () => {
    // A new piece lands in the last block.
    content = `${content} word${n++}`;
    act(() =>
      view.rerender(
        <TooltipProvider>
          <MessageProvider sources={sources}>
            <MemoizedMarkdown id="m" content={content} />
          </MessageProvider>
        </TooltipProvider>,
      ),
    );
  };
}

describe("one appended piece", () => {
  const short = streamer(100);
  const long = streamer(2000);
  afterAll(() => cleanup());
  bench("100-token answer", short, { time: 1500 });
  bench("2,000-token answer", long, { time: 1500 });
});
