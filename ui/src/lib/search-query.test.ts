import { describe, expect, it } from "vitest";
import { hasMoreResults, toSearchQuery } from "./search-query";

describe("toSearchQuery", () => {
  it.each([
    ["  cats   dogs  ", "cats OR dogs"],
    ["one", "one"],
    ["a\tb\nc", "a OR b OR c"],
    ["new\u3000york\u00a0city", "new OR york OR city"],
    ["O'Brien & (x)", "O'Brien OR & OR (x)"],
    ["   ", ""],
    ["", ""],
  ])("%j -> %j", (input, sent) => {
    expect(toSearchQuery(input)).toBe(sent);
  });
});

describe("hasMoreResults", () => {
  it.each([
    [10, 10, true],
    [9, 10, false],
    [20, 20, true],
    [15, 20, false],
    [0, 10, false],
  ])("%i hits at limit %i -> %s", (hits, limit, more) => {
    expect(hasMoreResults(hits, limit)).toBe(more);
  });
});
