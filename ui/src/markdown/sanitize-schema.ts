// The allow-list for raw HTML in Ask answers. Model answers are untrusted: they may repeat
// scraped markup. Scripts go with their content, every element not listed is replaced by
// its content (so the answer's <answer> wrapper disappears), and `source` keeps what a
// citation chip needs.
import { defaultSchema, type Options } from "rehype-sanitize";

const TAG_NAMES = [
  "a", "b", "blockquote", "br", "code", "dd", "del", "details", "div", "dl", "dt", "em",
  "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "input", "ins", "kbd", "li", "ol",
  "p", "picture", "pre", "q", "rp", "rt", "ruby", "s", "samp", "section", "source", "span",
  "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th",
  "thead", "tr", "tt", "ul", "var",
];

export const answerSanitizeSchema: Options = {
  ...defaultSchema,
  tagNames: TAG_NAMES,
  attributes: {
    ...defaultSchema.attributes,
    source: [...(defaultSchema.attributes?.source ?? []), "doc-id", "id"],
  },
  protocols: {
    ...defaultSchema.protocols,
    href: ["http", "https", "irc", "ircs", "mailto", "xmpp"],
    src: ["http", "https"],
  },
  strip: ["script"],
  clobberPrefix: "user-content-",
  clobber: ["id", "name"],
};
