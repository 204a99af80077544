import { render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { installFakeBridge } from "@/test/fake-bridge";
import { startFakeGateway, type FakeGateway } from "@/test/page-gateway";
import { gatewayUrlAtom } from "@/state/token";
import { useGatewayQuery } from "@/state/use-gateway-query";
import RootLayout from "./layout";

function ReadingPage() {
  const { data, error } = useGatewayQuery(["collections"], (client) => client.from("collections").select("*"));
  return <p>{error ? `failed: ${error.message}` : `rows: ${JSON.stringify(data ?? null)}`}</p>;
}

describe("RootLayout's token bootstrap", () => {
  // The layout makes the window's atom store itself: every store made while a test runs starts
  // with the local gateway's address, so a request sent before the token would reach it too.
  let gateway: FakeGateway;
  const appGateway = gatewayUrlAtom.init;
  beforeEach(async () => {
    gateway = await startFakeGateway();
    gatewayUrlAtom.init = gateway.url;
  });
  afterEach(async () => {
    gatewayUrlAtom.init = appGateway;
    await gateway.close();
  });

  it("renders no page and sends no gateway request before the token; the first carries it", async () => {
    let answerToken: (v: unknown) => void = () => {};
    const bridge = installFakeBridge({
      commands: { on_window_open: () => new Promise((resolve) => (answerToken = resolve)) },
    });
    const router = createMemoryRouter([{ Component: RootLayout, children: [{ index: true, Component: ReadingPage }] }]);
    render(<RouterProvider router={router} />);

    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith("on_window_open", undefined));
    expect(screen.queryByText(/rows:/)).toBeNull();
    expect(gateway.requests).toEqual([]);

    answerToken({ jwtToken: "tok.en" });
    expect(await screen.findByText("rows: []")).toBeInTheDocument();
    expect(gateway.requests.map((r) => `${r.method} /${r.table}?${r.query}`)).toEqual(["GET /collections?select=*"]);
    expect(gateway.requests[0]!.headers.authorization).toBe("Bearer tok.en");
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
  });

  it("stays an empty document when on_window_open fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge({
      commands: {
        on_window_open: () => {
          throw "state not managed";
        },
      },
    });
    const router = createMemoryRouter([{ Component: RootLayout, children: [{ index: true, Component: ReadingPage }] }]);
    const { container } = render(<RouterProvider router={router} />);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(container.querySelector("p")).toBeNull();
    expect(gateway.requests).toEqual([]);
  });
});

describe("RootLayout's tooltip provider", () => {
  it("a page's tooltip needs no provider of its own", async () => {
    installFakeBridge({ commands: { on_window_open: () => ({ jwtToken: "t" }) } });
    function TooltipPage() {
      return (
        <Tooltip open>
          <TooltipTrigger>trigger</TooltipTrigger>
          <TooltipContent>the tip</TooltipContent>
        </Tooltip>
      );
    }
    const router = createMemoryRouter([{ Component: RootLayout, children: [{ index: true, Component: TooltipPage }] }]);
    render(<RouterProvider router={router} />);
    expect(await screen.findByText("trigger")).toBeInTheDocument();
    expect((await screen.findAllByText("the tip")).length).toBeGreaterThan(0);
  });
});
