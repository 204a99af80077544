import { cn } from "./cn";

describe("cn", () => {
  it.each([
    [["px-2", "px-4"], "px-4"],
    [["bg-gray-600", { "bg-blue-500": true }], "bg-blue-500"],
    [["text-sm font-bold", false, null, undefined, "", "text-xs"], "font-bold text-xs"],
    [[["p-1", ["m-2"]], { hidden: false, flex: true }], "p-1 m-2 flex"],
    [["bg-gray-950/90", "bg-red-500"], "bg-red-500"],
    [["text-gray-300 hover:text-gray-50", "hover:text-white"], "text-gray-300 hover:text-white"],
  ])("cn(%j) is %j", (args, expected) => {
    expect(cn(...(args as Parameters<typeof cn>))).toBe(expected);
  });
});
