import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { HOSTILE, pwned } from "./render-page";

// The page tests' last word on hostile content: markup that would run in a browser must show.
describe("pwned", () => {
  it.each([
    ["img", HOSTILE.img],
    ["svg", HOSTILE.svg],
    ["link", HOSTILE.link],
    ["mark", HOSTILE.breakout],
  ])("sees the %s marker once its markup is rendered as markup", (trace, html) => {
    render(<div dangerouslySetInnerHTML={{ __html: html }} />);
    expect(pwned()).toBe(trace);
  });

  it("sees nothing when the same markup is text, or a link React has blocked", () => {
    render(
      <div>
        {Object.values(HOSTILE).join(" ")}
        <a href={`javascript:${"x()"}`}>blocked</a>
      </div>,
    );
    expect(pwned()).toBeUndefined();
  });
});
