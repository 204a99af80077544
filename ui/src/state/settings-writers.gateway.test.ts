// The two writers of the settings row (the model-configuration save and developer mode)
// against the real gateway and PostgreSQL 17: a write of the other one that lands between a
// writer's read and its write is kept.
import { createStore } from "jotai";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createGatewayClient } from "@/gateway/client";
import { saveDeveloperMode } from "@/app/popups/settings/developer-mode";
import { installFakeBridge, type FakeBridge } from "@/test/fake-bridge";
import { startGatewayProxy, settingsWrite, type GatewayProxy } from "@/test/gateway-proxy";
import { REAL_GATEWAY_AVAILABLE, startRealGateway, type RealGateway } from "@/test/real-gateway";
import {
  DEFAULT_MODEL_CONFIG,
  readApiKeysAtom,
  saveModelConfigAtom,
  settingsRowAtom,
  type ModelConfig,
} from "./model-config";
import { gatewayUrlAtom, tokenAtom } from "./token";

describe.skipIf(!REAL_GATEWAY_AVAILABLE)("writers of the settings row", { timeout: 20_000 }, () => {
  let gw: RealGateway;
  let proxy: GatewayProxy;
  let bridge: FakeBridge;

  beforeAll(async () => {
    gw = await startRealGateway();
  }, 180_000);
  afterAll(() => gw?.stop());
  beforeEach(async () => {
    proxy = await startGatewayProxy(gw.url);
    bridge = installFakeBridge({ services: { "keychain.get": () => "", "keychain.set": () => undefined } });
  });
  afterEach(async () => {
    bridge.uninstall();
    await proxy.close();
  });

  const modelConfig = (): ModelConfig => {
    const c = structuredClone(DEFAULT_MODEL_CONFIG);
    c.assistant.selected = "anthropic";
    c.embedding.options.ollama.model = "all-minilm";
    return c;
  };

  // A window's store whose gateway is `url`, with the row and the keys loaded as stored now.
  const windowAt = async (url: string) => {
    const store = createStore();
    store.set(gatewayUrlAtom, url);
    store.set(tokenAtom, gw.token);
    store.set(settingsRowAtom, await gw.row());
    await store.set(readApiKeysAtom);
    return store;
  };
  const saveModels = async (url: string) => (await windowAt(url)).set(saveModelConfigAtom, modelConfig());
  const saveDeveloper = (url: string) => saveDeveloperMode(createGatewayClient(gw.token, url), true);

  it.each([
    { writer: "the model configuration save", write: saveModels, other: "developer mode", otherWrite: saveDeveloper },
    { writer: "the developer-mode save", write: saveDeveloper, other: "a model configuration save", otherWrite: saveModels },
  ])("$writer keeps $other written between its read and its write", async ({ write, otherWrite }) => {
    await gw.setMeta({ kept: "as stored" });
    // The other writer's write goes straight to the gateway once this writer has read the row
    // and just before its own write reaches the gateway.
    let landed = false;
    proxy.before(settingsWrite, async () => {
      await otherWrite(gw.url);
      landed = true;
    });
    await write(proxy.url);
    expect(landed).toBe(true);

    const meta = (await gw.row()).meta as Record<string, any>;
    expect(meta.kept).toBe("as stored");
    expect(meta.advanced).toEqual({ developer_mode: true });
    expect(meta.ai_provider).toBe("anthropic");
    expect(meta.models.embedding.options.ollama.model).toBe("all-minilm");
    expect(meta.ollama_embeddings_model).toBe("all-minilm");
  });
});
