// Long texts that hold paths or web addresses: a line may end after any "/" of them, so such a
// token wraps between its parts, and only a part longer than the whole line is cut inside.
import { Fragment } from "react";

interface BreakableTextProps {
  text: string;
  /** Each part in an element of its own, so that the text begins in a plain text element. */
  spans?: boolean;
}

export function BreakableText({ text, spans = false }: BreakableTextProps) {
  const parts = text.split(/(?<=\/)(?=[^/])/);
  if (parts.length === 1) return text;
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {spans ? <span>{part}</span> : part}
        </Fragment>
      ))}
    </>
  );
}
