#!/usr/bin/env node
// What each route of the front end loads, after brotli (the asset set's compression): the
// route page's scripts and style sheets as its HTML names them (the entry, its static imports
// and the route's own layout and page chunks). Prints one line per route, what every route
// shares, and checks that no route loads another route's page chunk.
//   usage: node tools/bench-ui-routes.mjs [ui/out]
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const out = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), "../ui/out"));
const SHARED_LIMIT = 150 * 1024;

function htmlFiles(dir, rel = "") {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    const r = rel ? `${rel}/${name}` : name;
    if (statSync(full).isDirectory()) return name === "assets" ? [] : htmlFiles(full, r);
    return name.endsWith(".html") ? [r] : [];
  });
}

const brotliCache = new Map();
function brotli(file) {
  if (!brotliCache.has(file)) {
    const bytes = readFileSync(path.join(out, file));
    brotliCache.set(file, {
      raw: bytes.length,
      br: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    });
  }
  return brotliCache.get(file);
}

const routes = htmlFiles(out).sort().map((html) => {
  const text = readFileSync(path.join(out, html), "utf8");
  const files = [...text.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  const preloads = [...text.matchAll(/rel="modulepreload"[^>]*href="\/(assets\/[^"]+)"/g)].map((m) => m[1]);
  // The route's own page chunk is the last one it preloads.
  return { html, files: [...new Set(files)], page: preloads.at(-1) };
});

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const sum = (files, key) => files.reduce((t, f) => t + brotli(f)[key], 0);
// Which packages each chunk holds (written by the build beside the export).
let packages = {};
try {
  packages = JSON.parse(readFileSync(path.join(out, "../.generated/chunk-packages.json"), "utf8"));
} catch {
  console.log("(no chunk-packages.json beside the export: package checks skipped)");
}
const AI = /^(ai|@ai-sdk\/.*|ollama-ai-provider.*)$/;
const MARKDOWN = /^(react-markdown|remark-.*|rehype-.*|marked|micromark.*|mdast-.*|hast-.*)$/;
const ITEM_ROUTES = /^(tabs\/search|tabs\/home|tabs\/collections|popups\/collections\/cid|popups\/item\/iid)\.html$/;
const packagesLoaded = (r) => [...new Set(r.files.flatMap((f) => packages[f] ?? []))];

const shared = routes[0].files.filter((f) => routes.every((r) => r.files.includes(f)));
const pages = new Set(routes.map((r) => r.page));
let failures = 0;

console.log(`route                          js+css raw   after brotli   own (not shared)`);
for (const r of routes) {
  const own = r.files.filter((f) => !shared.includes(f));
  console.log(
    `${r.html.padEnd(30)} ${kb(sum(r.files, "raw")).padStart(11)} ${kb(sum(r.files, "br")).padStart(14)} ${kb(sum(own, "br")).padStart(18)}`,
  );
  const loaded = packagesLoaded(r);
  const ai = loaded.filter((p) => AI.test(p));
  const md = loaded.filter((p) => MARKDOWN.test(p));
  if (ai.length && r.html !== "tabs/search.html") {
    failures++;
    console.log(`  loads AI libraries outside the search route: ${ai.join(", ")}`);
  }
  if (md.length && !ITEM_ROUTES.test(r.html)) {
    failures++;
    console.log(`  loads Markdown outside the routes that show items: ${md.join(", ")}`);
  }
  const foreign = r.files.filter((f) => pages.has(f) && f !== r.page);
  if (foreign.length) {
    failures++;
    console.log(`  loads other routes' page chunks: ${foreign.join(", ")}`);
  }
}
const sharedBr = sum(shared, "br");
console.log(`shared by every route: ${shared.length} files, ${kb(sum(shared, "raw"))} raw, ${kb(sharedBr)} after brotli (limit ${kb(SHARED_LIMIT)})`);
for (const f of shared) console.log(`  ${f.padEnd(44)} ${kb(brotli(f).br).padStart(10)}`);
if (sharedBr > SHARED_LIMIT) {
  failures++;
  console.log("shared code is over the limit");
}
process.exit(failures ? 1 : 0);
