import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { createQueryClient } from "./query-client";
import { gatewayUrlAtom, tokenAtom } from "./token";
import { useGatewayQuery } from "./use-gateway-query";

function Names({ id }: { id: string }) {
  const { data, error } = useGatewayQuery<Array<{ name: string }>>(["collections"], (c) =>
    c.from("collections").select("name"),
  );
  return (
    <p data-testid={id}>
      {(data ?? []).map((r) => r.name).join(",")}
      {error ? ` (${error.message})` : ""}
    </p>
  );
}

describe("useGatewayQuery", () => {
  let server: http.Server;
  let requests = 0;
  let answer: () => [number, unknown];

  beforeEach(async () => {
    requests = 0;
    answer = () => [200, [{ name: "a" }]];
    server = http.createServer((_req, res) => {
      requests++;
      const [status, body] = answer();
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    vi.useFakeTimers({ toFake: ["Date"] });
  });
  afterEach(async () => {
    vi.useRealTimers();
    await new Promise((r) => server.close(r));
  });

  it("shares one read per key, reads again on focus at most every 5 s and keeps data when a read fails", async () => {
    const store = createStore();
    store.set(gatewayUrlAtom, `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
    store.set(tokenAtom, "t");
    const client = createQueryClient();
    client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retry: false } });
    render(
      <Provider store={store}>
        <QueryClientProvider client={client}>
          <Names id="one" />
          <Names id="two" />
        </QueryClientProvider>
      </Provider>,
    );
    await vi.waitFor(() => expect(screen.getByTestId("two")).toHaveTextContent("a"));
    expect(requests).toBe(1);

    const focus = () =>
      act(() => {
        window.dispatchEvent(new Event("blur"));
        window.dispatchEvent(new Event("focus"));
      });
    vi.setSystemTime(Date.now() + 4000);
    focus();
    await new Promise((r) => setTimeout(r, 100));
    expect(requests).toBe(1);

    answer = () => [500, { message: "connection refused" }];
    vi.setSystemTime(Date.now() + 1500);
    focus();
    await vi.waitFor(() => expect(screen.getByTestId("one")).toHaveTextContent("a (connection refused)"));
    expect(requests).toBe(2);
  });
});
