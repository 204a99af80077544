// Long texts that hold paths or web addresses: a line may end after any "/" of them, so such a
// token wraps between its parts, and only a part longer than the whole line is cut inside.
import { Fragment } from "react";

export function BreakableText({ text }: { text: string }) {
  const parts = text.split(/(?<=\/)(?=[^/])/);
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}
