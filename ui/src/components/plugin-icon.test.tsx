import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { PluginIcon } from "./plugin-icon";
import { symbols } from "@/symbols/symbols";

describe("PluginIcon", () => {
  it.each([
    ["sf:Trash", symbols.Trash],
    ["sf:NoSuchSymbol", ""],
    ["sf:constructor", ""],
    ["lucide:NoSuchIcon", ""],
    ["lucide:toString", ""],
    ["emoji:x", "⧉"],
    [undefined, "⧉"],
  ])("%s draws %j", (icon, text) => {
    const { container } = render(<PluginIcon icon={icon} />);
    expect(container.textContent).toBe(text);
    expect(container.querySelector("svg, img")).toBeNull();
  });

  it("draws a kit icon by its exported name", () => {
    const { container } = render(<PluginIcon icon="lucide:Bookmark" />);
    expect(container.querySelector("svg")).not.toBeNull();
  });

  it("draws a data URL as an image, white, with its alternative text", () => {
    const url = "data:image/svg+xml;base64,PHN2Zy8+";
    const { getByAltText } = render(<PluginIcon icon={url} />);
    const img = getByAltText("Icon");
    expect(img.getAttribute("src")).toBe(url);
    expect(img.className).toContain("invert");
  });
});
