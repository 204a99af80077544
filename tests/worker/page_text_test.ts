// How the queue worker reads a page's title and text, on markup a served page can't show
// as plainly: malformed and hostile documents, references and character sets.

import assert from "node:assert/strict";

const scriptsDir = Deno.env.get("LIRN_WORKER_SCRIPTS");
if (!scriptsDir) throw new Error("LIRN_WORKER_SCRIPTS is not set");
const { htmlToText, decodeBody } = await import(`${scriptsDir}/queue-worker.ts`);

Deno.test("page text from markup", () => {
  const cases: [string, string, { title: string; text: string }][] = [
    ["inline tags join, block tags separate", "<p>W<b>or</b>d</p><p>next</p>line<br>break",
      { title: "", text: "Word next line break" }],
    ["scripts, styles and comments are dropped", "<script type=x>a<b</script ><style>p{}</style>" +
      "<!-- <p>no</p> -->kept<svg><title>icon</title><text>drawn</text></svg>", { title: "", text: "kept" }],
    ["a script that never closes takes the rest", "before<script>var a = '</p>text';", { title: "", text: "before" }],
    ["the first title wins; its entities and spaces are cleaned", "<title> A &amp;\n B </title><title>second</title>x",
      { title: "A & B", text: "x" }],
    ["named references need their semicolon", "&copy; &copy &amp;x; &unknown; a&b=c",
      { title: "", text: "\u00a9 &copy &x; &unknown; a&b=c" }],
    ["numeric references, windows-1252 range and invalid points", "&#65;&#x42;&#150;&#0;&#xD800;&#x110000;",
      { title: "", text: "AB\u2013\ufffd\ufffd\ufffd" }],
    ["a stray < and an unfinished tag", "1 < 2 <p class=", { title: "", text: "1 < 2" }],
    ["NUL characters, which the database refuses, become spaces", "a\u0000b<title>t\u0000</title>",
      { title: "t", text: "a b" }],
    ["doctype and processing instructions", "<?xml version='1.0'?><!DOCTYPE html>body", { title: "", text: "body" }],
  ];
  for (const [what, html, expected] of cases) assert.deepStrictEqual(htmlToText(html), expected, what);
});

Deno.test("page text is clipped whole characters at the cap", () => {
  const { text } = htmlToText("a" + "\u{1F600}".repeat(150_000));
  assert.ok(text.length <= 200_000);
  assert.ok(!/[\ud800-\udbff]$/.test(text), "no lone high surrogate at the end");
});

Deno.test("page bytes decoded by the declared character set", () => {
  const latin = new Uint8Array([0x63, 0x61, 0x66, 0xe9, 0x20, 0x80]); // "café €" in windows-1252
  const cases: [string, Uint8Array, string, string][] = [
    ["header charset", latin, "text/html; charset=windows-1252", "caf\u00e9 \u20ac"],
    ["meta charset", new Uint8Array([...new TextEncoder().encode('<meta charset="iso-8859-1">'), 0xe9]),
      "text/html", '<meta charset="iso-8859-1">\u00e9'],
    ["UTF-8 by default", new TextEncoder().encode("caf\u00e9"), "text/html", "caf\u00e9"],
    ["an unknown label reads as UTF-8", new TextEncoder().encode("caf\u00e9"), "text/html; charset=nonsense",
      "caf\u00e9"],
    ["UTF-16 by its byte-order mark", new Uint8Array([0xff, 0xfe, 0x68, 0x00, 0x69, 0x00]), "text/html", "hi"],
  ];
  for (const [what, bytes, type, expected] of cases) assert.equal(decodeBody(bytes, type), expected, what);
});
