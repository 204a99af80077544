import { marked } from "marked";

/**
 * The Markdown block tokens of a text (paragraphs, lists, headings, code blocks...), each as
 * its own source text. Streaming appends to the last block only, so earlier blocks keep
 * their text and their memoised rendering.
 */
export function splitMarkdownBlocks(markdown: string): string[] {
  return marked.lexer(markdown, { gfm: true }).map((token) => token.raw);
}

export interface BlockSplit {
  content: string;
  blocks: string[];
}

/**
 * The blocks of `markdown`, reusing an earlier split when the text only grew at its end (a
 * streamed answer): then only the last block and what follows are lexed again, so each piece
 * costs the same however long the answer already is.
 */
export function splitGrowingMarkdown(markdown: string, previous: BlockSplit | undefined): BlockSplit {
  if (!previous || previous.blocks.length === 0 || !markdown.startsWith(previous.content)) {
    return { content: markdown, blocks: splitMarkdownBlocks(markdown) };
  }
  const kept = previous.blocks.slice(0, -1);
  const offset = kept.reduce((n, b) => n + b.length, 0);
  return { content: markdown, blocks: [...kept, ...splitMarkdownBlocks(markdown.slice(offset))] };
}
