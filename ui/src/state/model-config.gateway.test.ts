// @vitest-environment node
// The model-configuration save against the real gateway and PostgreSQL 17 (run by the
// native test suite, which names the built gateway and cluster tool).
import { createStore } from "jotai";
import { createGatewayClient } from "@/gateway/client";
import { installFakeBridge } from "@/test/fake-bridge";
import { DEFAULT_MODEL_CONFIG, readApiKeysAtom, saveModelConfigAtom, settingsRowAtom } from "./model-config";
import { readSettingsRow, type SettingsRow } from "./settings-row";
import { gatewayUrlAtom, tokenAtom } from "./token";

// The gateway suite's harness: it starts the cluster tool and the gateway on 127.0.0.1.
const HARNESS = new URL("../../../tests/gateway/harness.mjs", import.meta.url).href;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Harness = any;

describe.skipIf(!process.env.LIRN_GATEWAY_BIN)("model configuration save through the gateway", () => {
  let h: Harness;
  let cluster: { info: any; stop: () => Promise<void> };
  let gw: { url: string; stop: () => Promise<void> };

  beforeAll(async () => {
    h = await import(/* @vite-ignore */ HARNESS);
    cluster = await h.startCluster();
    gw = await h.startGateway(h.gatewayEnv(cluster.info, "lirn"));
  }, 180_000);
  afterAll(async () => {
    await gw?.stop();
    await cluster?.stop();
  });

  it("keeps a developer mode written between the read and the write, and every other column", async () => {
    (globalThis as any).window = globalThis;
    const keychain = new Map<string, string>();
    installFakeBridge({
      services: {
        "keychain.get": ({ entry }) => keychain.get(String(entry)) ?? "",
        "keychain.set": ({ entry, key }) => void keychain.set(String(entry), String(key)),
      },
    });
    const token = h.sign({ role: "appuser" });
    const store = createStore();
    store.set(gatewayUrlAtom, gw.url);
    store.set(tokenAtom, token);

    // The page reads the row...
    const read = await readSettingsRow(createGatewayClient(token, gw.url));
    expect(read.error).toBeNull();
    const loaded = read.data as SettingsRow;
    store.set(settingsRowAtom, loaded);
    await store.set(readApiKeysAtom);

    // ...another window turns developer mode on...
    h.sql(cluster.info, "lirn", `UPDATE settings SET meta = meta || '{"advanced":{"developer_mode":true},"other":1}', ollama_model = 'kept' WHERE id = '${loaded.id}'`);
    const before = h.sql(cluster.info, "lirn", `SELECT created_at, updated_at FROM settings WHERE id = '${loaded.id}'`);

    // ...and then this window saves its model configuration.
    const config = structuredClone(DEFAULT_MODEL_CONFIG);
    config.assistant.selected = "anthropic";
    config.assistant.options.anthropic.api_key = "sk-ant-secret";
    await expect(store.set(saveModelConfigAtom, config)).resolves.toBe(true);

    const meta = JSON.parse(h.sql(cluster.info, "lirn", `SELECT meta FROM settings WHERE id = '${loaded.id}'`));
    expect(meta.advanced).toEqual({ developer_mode: true });
    expect(meta.other).toBe(1);
    expect(meta.ai_provider).toBe("anthropic");
    expect(meta.ollama_assistant_model).toBeUndefined();
    expect(meta.ollama_embeddings_model).toBe("nomic-embed-text");
    expect(meta.models.assistant.options.anthropic).toEqual({ api_key: "", model: "claude-3-5-sonnet-20241022" });
    expect(h.sql(cluster.info, "lirn", `SELECT ollama_model, ollama_url FROM settings WHERE id = '${loaded.id}'`)).toBe(
      "kept|http://127.0.0.1:11434",
    );
    expect(h.sql(cluster.info, "lirn", `SELECT created_at, updated_at FROM settings WHERE id = '${loaded.id}'`)).toBe(before);
    expect(store.get(settingsRowAtom)?.meta).toMatchObject({ advanced: { developer_mode: true } });
    expect(keychain.get("assistant-anthropic")).toBe("sk-ant-secret");
  }, 30_000);
});
