import { toast } from "sonner";
import { installFakeBridge } from "@/test/fake-bridge";
import { notify } from "./notify";

vi.mock("sonner", () => ({ toast: vi.fn() }));

describe("notify", () => {
  beforeEach(() => vi.mocked(toast).mockClear());

  it.each([
    ["granted already", true, "denied", true],
    ["granted when asked", false, "granted", true],
    ["refused when asked", false, "denied", false],
  ] as const)("permission %s", async (_name, granted, answer, shown) => {
    const sent: unknown[] = [];
    installFakeBridge({
      services: {
        "notification.is_permission_granted": () => granted,
        "notification.request_permission": () => answer,
        "notification.notify": (args) => void sent.push(args),
      },
    });
    await notify("Import done", "3 files");
    expect(sent).toEqual(shown ? [{ title: "Import done", body: "3 files" }] : []);
    expect(vi.mocked(toast).mock.calls).toEqual(shown ? [["Import done"]] : []);
  });

  it("still shows the toast and answers when no notification service runs", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeBridge({
      services: {
        "notification.is_permission_granted": () => true,
        "notification.notify": () => {
          throw "No notification service is running";
        },
      },
    });
    await expect(notify("Saved", "")).resolves.toBeUndefined();
    expect(vi.mocked(toast)).toHaveBeenCalledWith("Saved");
  });
});
