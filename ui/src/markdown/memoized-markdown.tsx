// Ask answers as Markdown, one memoised renderer per block: while an answer streams only its
// last block renders again.
import { memo, useMemo, useRef } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { CitationChip } from "@/components/citation-chip";
import { answerSanitizeSchema } from "./sanitize-schema";
import { sourceNumber } from "./source-number";
import { splitGrowingMarkdown, type BlockSplit } from "./split-blocks";

const components: Components = {
  source: ({ node, children }) => {
    const props = node?.properties ?? {};
    return (
      <>
        {children}
        <CitationChip n={sourceNumber(props["doc-id"] ?? props.docId, props.id)} />
      </>
    );
  },
  // Links open in the system browser, never inside the application's own window.
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noreferrer noopener" />,
};

export const MemoizedMarkdownBlock = memo(
  function MemoizedMarkdownBlock({ content }: { content: string }) {
    return (
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        rehypePlugins={[rehypeRaw, [rehypeSanitize, answerSanitizeSchema]]}
        components={components}
      >
        {content}
      </ReactMarkdown>
    );
  },
  (prev, next) => prev.content === next.content,
);

export const MemoizedMarkdown = memo(function MemoizedMarkdown({ id, content }: { id: string; content: string }) {
  const last = useRef<BlockSplit | undefined>(undefined);
  const blocks = useMemo(() => {
    last.current = splitGrowingMarkdown(content, last.current);
    return last.current.blocks;
  }, [content]);
  return (
    <>
      {blocks.map((block, index) => (
        <MemoizedMarkdownBlock key={`${id}-block-${index}`} content={block} />
      ))}
    </>
  );
});
