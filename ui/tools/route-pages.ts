// Writes one static page per route: the built index.html with the route's own layout and page
// chunks (and what they import) preloaded, so a window loads its route's code at once and
// nothing of the other routes.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import type { OutputAsset, OutputBundle, OutputChunk } from "rolldown";
import type { Plugin } from "vite";
import { ROUTES } from "../src/routes.ts";

function chunks(bundle: OutputBundle): OutputChunk[] {
  return Object.values(bundle).filter((o): o is OutputChunk => o.type === "chunk");
}

/** The chunk whose entry module is `source` (an absolute path). */
function chunkOf(bundle: OutputBundle, source: string): OutputChunk {
  const found = chunks(bundle).find((c) => c.facadeModuleId === source);
  if (!found) throw new Error(`route pages: no chunk was built for ${source}`);
  return found;
}

/** `chunk` and everything it imports statically, in load order. */
function closure(bundle: OutputBundle, chunk: OutputChunk, seen = new Set<string>()): OutputChunk[] {
  if (seen.has(chunk.fileName)) return [];
  seen.add(chunk.fileName);
  const out: OutputChunk[] = [];
  for (const name of chunk.imports) {
    const dep = bundle[name];
    if (dep?.type === "chunk") out.push(...closure(bundle, dep, seen));
  }
  out.push(chunk);
  return out;
}

function cssOf(chunk: OutputChunk): string[] {
  const meta = (chunk as OutputChunk & { viteMetadata?: { importedCss?: Set<string> } }).viteMetadata;
  return [...(meta?.importedCss ?? [])];
}

/** The npm packages a chunk holds code of, by the paths of its modules. */
function packagesOf(chunk: OutputChunk): string[] {
  const names = new Set<string>();
  for (const id of chunk.moduleIds) {
    const m = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(id.split("?")[0]!);
    if (m) names.add(m[1]!);
  }
  return [...names].sort();
}

/** `report` (outside the asset set) lists each chunk's packages for the size benchmark. */
export function routePages(appDir: string, report?: string): Plugin {
  return {
    name: "lirn-route-pages",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const index = bundle["index.html"] as OutputAsset | undefined;
      if (!index) throw new Error("route pages: index.html was not built");
      const template = String(index.source);
      const entry = chunks(bundle).find((c) => c.isEntry);
      if (!entry) throw new Error("route pages: no entry chunk");
      const shared = new Set(closure(bundle, entry).map((c) => c.fileName));
      const sharedCss = new Set(closure(bundle, entry).flatMap(cssOf));

      if (report) {
        mkdirSync(path.dirname(report), { recursive: true });
        const table = Object.fromEntries(chunks(bundle).map((c) => [c.fileName, packagesOf(c)]));
        writeFileSync(report, JSON.stringify(table, null, 1));
      }

      for (const route of ROUTES) {
        const sources = [
          ...(route.layout ? [path.join(appDir, route.layout, "layout.tsx")] : []),
          path.join(appDir, route.page),
        ];
        const seen = new Set(shared);
        const own = sources.flatMap((s) => closure(bundle, chunkOf(bundle, s), seen));
        const css = [...new Set(own.flatMap(cssOf))].filter((f) => !sharedCss.has(f));
        const links = [
          ...css.map((f) => `<link rel="stylesheet" crossorigin href="/${f}">`),
          ...own.map((c) => `<link rel="modulepreload" crossorigin href="/${c.fileName}">`),
        ].join("\n    ");
        const html = template.replace(/\n\s*<\/head>/, `\n    ${links}\n  </head>`);
        if (route.html === "index.html") index.source = html;
        else this.emitFile({ type: "asset", fileName: route.html, source: html });
      }
    },
  };
}
