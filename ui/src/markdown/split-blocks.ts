import { marked } from "marked";

/**
 * The Markdown block tokens of a text (paragraphs, lists, headings, code blocks...), each as
 * its own source text. Streaming appends to the last block only, so earlier blocks keep
 * their text and their memoised rendering.
 */
export function splitMarkdownBlocks(markdown: string): string[] {
  return marked.lexer(markdown, { gfm: true }).map((token) => token.raw);
}
