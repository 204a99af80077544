import path from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { routePages } from "./tools/route-pages.ts";
import { symbolFont } from "./tools/symbol-font-plugin.ts";

const root = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root,
  base: "/",
  resolve: { alias: { "@": path.join(root, "src") } },
  define: {
    // The native build's endpoint settings, the pages' defaults outside the shell (which hands
    // them its own values at run time).
    __LIRN_ENDPOINTS__: JSON.stringify(
      Object.fromEntries(
        Object.entries({
          crashDsn: "LIRN_CRASH_DSN",
          officialAuthor: "LIRN_OFFICIAL_AUTHOR",
          pluginDocsUrl: "LIRN_PLUGIN_DOCS_URL",
          twitterUrl: "LIRN_TWITTER_URL",
          ollamaWebsite: "LIRN_OLLAMA_WEBSITE",
          openaiBaseUrl: "LIRN_OPENAI_BASE_URL",
          anthropicBaseUrl: "LIRN_ANTHROPIC_BASE_URL",
        }).flatMap(([key, name]) => (process.env[name] === undefined ? [] : [[key, process.env[name]]])),
      ),
    ),
  },
  plugins: [symbolFont(path.join(root, ".generated/lirn-symbols.ttf")), react(), tailwindcss(), routePages(path.join(root, "src/app"), path.join(root, ".generated/chunk-packages.json"))],
  build: {
    outDir: "out",
    emptyOutDir: true,
    target: "safari16",
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  server: { host: "127.0.0.1", port: 3000, strictPort: true },
});
