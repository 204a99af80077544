import { render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { installFakeBridge } from "@/test/fake-bridge";
import { useGatewayQuery } from "@/state/use-gateway-query";
import RootLayout from "./layout";

function ReadingPage() {
  const { data, error } = useGatewayQuery(["collections"], (client) => client.from("collections").select("*"));
  return <p>{error ? `failed: ${error.message}` : `rows: ${JSON.stringify(data ?? null)}`}</p>;
}

describe("RootLayout's token bootstrap", () => {
  it("renders no page and sends no gateway request before the token; the first carries it", async () => {
    let answerToken: (v: unknown) => void = () => {};
    const bridge = installFakeBridge({
      commands: { on_window_open: () => new Promise((resolve) => (answerToken = resolve)) },
    });
    const fetchSpy = vi
      .spyOn(globalThis, "fetch")
      .mockImplementation(async () => new Response("[]", { headers: { "Content-Type": "application/json" } }));
    const router = createMemoryRouter([{ Component: RootLayout, children: [{ index: true, Component: ReadingPage }] }]);
    render(<RouterProvider router={router} />);

    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith("on_window_open", undefined));
    expect(screen.queryByText(/rows:/)).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();

    answerToken({ jwtToken: "tok.en" });
    expect(await screen.findByText("rows: []")).toBeInTheDocument();
    expect(fetchSpy).toHaveBeenCalledTimes(1);
    const [url, init] = fetchSpy.mock.calls[0]!;
    expect(String(url)).toBe("http://127.0.0.1:55000/collections?select=*");
    expect(new Headers(init?.headers).get("Authorization")).toBe("Bearer tok.en");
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
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const router = createMemoryRouter([{ Component: RootLayout, children: [{ index: true, Component: ReadingPage }] }]);
    const { container } = render(<RouterProvider router={router} />);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(container.querySelector("p")).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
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
