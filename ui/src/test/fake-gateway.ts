// A small stand-in for the REST gateway's settings table on 127.0.0.1, for tests of the
// model-configuration save: it answers the reads and writes that the save sends and can hold
// writes until the test lets them go.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface FakeSettingsGateway {
  url: string;
  row: Record<string, unknown>;
  /** Bodies of the PATCH requests, in arrival order. */
  writes: Array<Record<string, unknown>>;
  /** Authorization headers seen. */
  authorizations: string[];
  /** While set, writes wait until `release()`. */
  hold: boolean;
  /** The next write fails with this gateway message (once). */
  failNextWrite?: string;
  release(): void;
  /** Resolves once `n` writes have arrived. */
  writesArrived(n: number): Promise<void>;
  close(): Promise<void>;
}

export async function startFakeSettingsGateway(row: Record<string, unknown>): Promise<FakeSettingsGateway> {
  const held: Array<() => void> = [];
  const waiters: Array<{ n: number; resolve: () => void }> = [];
  const json = (res: http.ServerResponse, status: number, body: unknown) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const gw: FakeSettingsGateway = {
    url: "",
    row,
    writes: [],
    authorizations: [],
    hold: false,
    release() {
      gw.hold = false;
      held.splice(0).forEach((go) => go());
    },
    writesArrived(n) {
      if (gw.writes.length >= n) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ n, resolve }));
    },
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
  const server = http.createServer((req, res) => {
    let text = "";
    req.on("data", (c) => (text += c));
    req.on("end", () => {
      gw.authorizations.push(String(req.headers.authorization ?? ""));
      const url = new URL(req.url ?? "/", "http://x");
      if (url.pathname !== "/settings" || url.searchParams.get("id") !== `eq.${gw.row.id}`) {
        json(res, 404, { message: `unexpected request ${req.method} ${req.url}` });
        return;
      }
      // Reads and writes answer an array unless the client asks for one object.
      const single = String(req.headers.accept ?? "").includes("vnd.pgrst.object");
      const rows = (r: unknown) => (single ? r : [r]);
      if (req.method === "GET") {
        json(res, 200, rows(url.searchParams.get("select") === "meta" ? { meta: gw.row.meta } : gw.row));
        return;
      }
      if (req.method !== "PATCH") {
        json(res, 405, { message: "method" });
        return;
      }
      const body = JSON.parse(text) as Record<string, unknown>;
      gw.writes.push(body);
      waiters.filter((w) => gw.writes.length >= w.n).forEach((w) => w.resolve());
      const answer = () => {
        if (gw.failNextWrite !== undefined) {
          const message = gw.failNextWrite;
          gw.failNextWrite = undefined;
          json(res, 400, { code: "22P02", details: null, hint: null, message });
          return;
        }
        // A write conditional on the stored meta lands only while it is unchanged.
        const metaFilter = url.searchParams.get("meta");
        if (metaFilter !== null && JSON.stringify(JSON.parse(metaFilter.replace(/^eq\./, ""))) !== JSON.stringify(gw.row.meta)) {
          json(res, 200, []);
          return;
        }
        gw.row = { ...gw.row, ...body };
        json(res, 200, rows(gw.row));
      };
      if (gw.hold) held.push(answer);
      else answer();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  gw.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return gw;
}
