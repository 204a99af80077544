// An item's content as Markdown inside a card. The content comes from the web: raw HTML in
// it is shown as the text it is, images are left out, and links do not navigate.
import { memo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Turns every raw HTML node into a text node with the same characters. */
function remarkHtmlAsText() {
  const walk = (node: MdNode) => {
    if (node.type === "html") node.type = "text";
    node.children?.forEach(walk);
  };
  return (tree: MdNode) => walk(tree);
}

const Heading = ({ children }: { children?: React.ReactNode }) => <p className="font-bold">{children}</p>;

const components: Components = {
  h1: Heading,
  h2: Heading,
  h3: Heading,
  h4: Heading,
  h5: Heading,
  h6: Heading,
  img: () => null,
  a: ({ children }) => <span className="underline">{children}</span>,
};

export const ItemContent = memo(function ItemContent({ content }: { content: string }) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm, remarkHtmlAsText]} components={components}>
      {content}
    </ReactMarkdown>
  );
});
