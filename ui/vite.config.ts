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
    // The crash-report DSN setting of the build (empty: reporting off).
    __LIRN_CRASH_DSN__: JSON.stringify(process.env.LIRN_CRASH_DSN ?? ""),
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
