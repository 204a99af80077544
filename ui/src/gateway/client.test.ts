import http from "node:http";
import type { AddressInfo } from "node:net";
import { createGatewayClient } from "./client";
import { closedPort } from "@/test/closed-port";


describe("createGatewayClient", () => {
  it("sends a read again soon while the gateway's port is still closed, and a write only once", async () => {
    const port = await closedPort();
    const seen: string[] = [];
    const server = http.createServer((req, res) => {
      seen.push(req.method ?? "");
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify([{ id: 1 }]));
    });
    // The port is open from 100 to 600 ms only: the client library's own next try, a second
    // after the first, would find it closed again.
    const open = setTimeout(() => server.listen(port, "127.0.0.1"), 100);
    const shut = setTimeout(() => {
      server.close();
      server.closeAllConnections();
    }, 600);
    try {
      const client = createGatewayClient("t", `http://127.0.0.1:${port}`);
      const [read, write] = await Promise.all([
        client.from("items").select("id"),
        client.from("items").insert({ id: 2 }),
      ]);
      expect(read.error).toBeNull();
      expect(read.data).toEqual([{ id: 1 }]);
      expect(write.status).toBe(0);
      expect(seen).toEqual(["GET"]);
    } finally {
      clearTimeout(open);
      clearTimeout(shut);
      server.close();
      server.closeAllConnections();
    }
  });
});
