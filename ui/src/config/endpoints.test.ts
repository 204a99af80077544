import { afterEach, describe, expect, it } from "vitest";
import { hostedEndpoints } from "@/models/endpoints";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { COMPILED_ENDPOINTS, endpoints } from "./endpoints";

describe("endpoint settings", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => bridge?.uninstall());

  const local = {
    crashDsn: "http://key@127.0.0.1:9/1",
    officialAuthor: "someone",
    pluginDocsUrl: "http://127.0.0.1:9/docs",
    twitterUrl: "http://127.0.0.1:9/tw",
    ollamaWebsite: "http://127.0.0.1:9/ollama",
    openaiBaseUrl: "http://127.0.0.1:9/openai/v1",
    anthropicBaseUrl: "http://127.0.0.1:9/anthropic/v1",
  };

  it.each([
    ["no shell: the compiled values", undefined, COMPILED_ENDPOINTS],
    ["the shell's values win, all seven", local, local],
    // A set but empty DSN turns reporting off; what is not a string keeps the compiled value.
    ["member by member", { crashDsn: "", officialAuthor: 7, twitterUrl: null, unknown: "x" },
      { ...COMPILED_ENDPOINTS, crashDsn: "" }],
  ])("%s", (_name, given, expected) => {
    if (given) bridge = installFakeBridge({ endpoints: given });
    expect(endpoints()).toEqual(expected);
    expect(Object.isFrozen(endpoints())).toBe(true);
  });

  it("the compiled values are the public services", () => {
    expect(COMPILED_ENDPOINTS.openaiBaseUrl).toBe("https://api.openai.com/v1");
    expect(COMPILED_ENDPOINTS.anthropicBaseUrl).toBe("https://api.anthropic.com/v1");
    expect(COMPILED_ENDPOINTS.crashDsn).toBe("");
  });

  it("the model providers take the hosted APIs from the window's settings", () => {
    bridge = installFakeBridge({ endpoints: local });
    expect(hostedEndpoints()).toEqual({
      openaiBaseUrl: local.openaiBaseUrl,
      anthropicBaseUrl: local.anthropicBaseUrl,
    });
  });
});
