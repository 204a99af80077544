import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import {
  crashReportingOptions,
  forwardCrumb,
  forwardReport,
  resetCrashReportingForTests,
  startCrashReporting,
} from "./crash-reporting";

describe("crash reporting in the web view", () => {
  let bridge: FakeBridge;
  const envelopes: string[] = [];
  const crumbs: unknown[] = [];

  beforeEach(() => {
    resetCrashReportingForTests();
    envelopes.length = 0;
    crumbs.length = 0;
    bridge = installFakeBridge({
      services: {
        "crash.envelope": ({ envelope }) => void envelopes.push(envelope as string),
        "crash.breadcrumb": ({ breadcrumb }) => void crumbs.push(breadcrumb),
      },
    });
  });

  it("forwards reports and breadcrumbs, keeps none, and leaves out the bridge's own requests", async () => {
    expect(forwardCrumb({ category: "ui.click", message: "button" })).toBeNull();
    expect(forwardCrumb({ category: "fetch", data: { url: "ipc://localhost/greet" } })).toBeNull();
    expect(forwardCrumb({ category: "fetch", data: { url: "http://127.0.0.1:55000/items" } })).toBeNull();
    await expect(forwardReport('{"event_id":"1"}\n{"type":"event"}\n{}')).resolves.toEqual({ statusCode: 200 });
    await vi.waitFor(() => expect(crumbs).toHaveLength(2));
    expect(crumbs).toEqual([
      { category: "ui.click", message: "button" },
      { category: "fetch", data: { url: "http://127.0.0.1:55000/items" } },
    ]);
    expect(envelopes).toEqual(['{"event_id":"1"}\n{"type":"event"}\n{}']);
  });

  it("stops forwarding for the window's life after the first failed forward", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.services["crash.envelope"] = () => {
      throw "crash reporting is off";
    };
    await forwardReport("first");
    bridge.services["crash.envelope"] = ({ envelope }) => void envelopes.push(envelope as string);
    await forwardReport("second");
    forwardCrumb({ category: "console", message: "later" });
    await Promise.resolve();
    expect(envelopes).toEqual([]);
    expect(bridge.serviceCalls()).toEqual(["crash.envelope"]);
  });

  it("takes over from the shell's early script once started, and keeps a failed forward of it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const handOff = vi.fn(() => false);
    Object.defineProperty(window, "__lirnEarlyCrash", { value: { handOff }, configurable: true });
    try {
      startCrashReporting("https://public@crash.invalid/7");
      await vi.waitFor(() => expect(handOff).toHaveBeenCalledTimes(1));
      const before = envelopes.length;
      await forwardReport("after the early script's failure");
      expect(envelopes).toHaveLength(before);
    } finally {
      delete (window as { __lirnEarlyCrash?: unknown }).__lirnEarlyCrash;
    }
  });

  it("gives the client the DSN, the release and the bridge as its transport", async () => {
    const options = await crashReportingOptions("https://public@crash.invalid/7");
    expect(options).toMatchObject({ dsn: "https://public@crash.invalid/7", release: "lirn@0.1.0" });
    const transport = options.transport!({ recordDroppedEvent: () => {} } as never);
    await transport.send([{ event_id: "e1" }, [[{ type: "event" }, { message: "boom" }]]] as never);
    expect(envelopes).toHaveLength(1);
    expect(envelopes[0]).toContain('"message":"boom"');
  });
});
