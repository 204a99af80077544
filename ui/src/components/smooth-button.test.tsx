import { render, screen } from "@testing-library/react";
import { SmoothButton } from "./smooth-button";

describe("SmoothButton", () => {
  it.each([
    [{}, "bg-gray-600"],
    [{ accented: true }, "bg-accent-control"],
    [{ red: true }, "bg-[#ff5f57]"],
  ])("with %j has one background, %s", (props, background) => {
    render(<SmoothButton {...props}>Save</SmoothButton>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button).toHaveAttribute("type", "button");
    const backgrounds = [...button.classList].filter((c) => c.startsWith("bg-"));
    expect(backgrounds).toEqual([background]);
  });

  it("passes a button's options on and lets the caller's classes win", () => {
    const click = vi.fn();
    render(
      <SmoothButton disabled onClick={click} className="bg-blue-500 px-4">
        Go
      </SmoothButton>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button).toBeDisabled();
    expect(button.className).toContain("px-4");
    expect(button.className).not.toContain("px-2");
    expect([...button.classList].filter((c) => c.startsWith("bg-"))).toEqual(["bg-blue-500"]);
  });
});
