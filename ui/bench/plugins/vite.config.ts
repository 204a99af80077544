// The plugin screens' benchmark page: the real pages and the real gateway client, built as the
// application's front end is (a production build, with the production build of React) and
// served by the preview server.
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../..");

export default defineConfig({
  root: here,
  // The benchmark runs as an unprivileged user that cannot write into the tree.
  cacheDir: path.join(os.tmpdir(), "lirn-plugins-bench-vite"),
  resolve: { alias: { "@": path.join(ui, "src") } },
  plugins: [
    {
      // Every import of the window's client hook gets the benchmark's.
      name: "bench-gateway-client",
      enforce: "pre",
      resolveId(source, importer) {
        if (source === "@/state/use-postgrest" || (source === "./use-postgrest" && importer?.includes("/src/state/")))
          return path.join(here, "use-postgrest.ts");
        return null;
      },
    },
    react(),
    tailwindcss(),
  ],
  // One page holding all it needs: no chunk-size advice.
  build: { target: "safari16", emptyOutDir: true, reportCompressedSize: false, chunkSizeWarningLimit: 8192 },
  preview: { host: "127.0.0.1", strictPort: true },
  logLevel: "warn",
});
