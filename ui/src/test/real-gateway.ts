// The real gateway on a throwaway PostgreSQL 17 cluster with the application's schema, for
// page tests that read and write the settings row. The native test suite names the built
// gateway and cluster tool in LIRN_GATEWAY_BIN and LIRN_TEST_CLUSTER.
import { spawn, type ChildProcess } from "node:child_process";
import { createHmac } from "node:crypto";
import { createInterface } from "node:readline";
import type { Readable } from "node:stream";
import { createGatewayClient, unwrap, type GatewayClient } from "@/gateway/client";
import type { SettingsRow } from "@/state/settings-row";

export const REAL_GATEWAY_AVAILABLE = Boolean(process.env.LIRN_GATEWAY_BIN && process.env.LIRN_TEST_CLUSTER);

const SECRET = "page-tests-secret-0123456789abcdef0123";

/** An HS256 token over exactly {"role":"appuser"}, as the application signs its window token. */
function appuserToken(): string {
  const part = (o: unknown) => Buffer.from(JSON.stringify(o)).toString("base64url");
  const input = `${part({ alg: "HS256" })}.${part({ role: "appuser" })}`;
  return `${input}.${createHmac("sha256", SECRET).update(input).digest("base64url")}`;
}

/** The first line of `stream` that `match` accepts; rejects after `ms` or when the child ends. */
function lineMatching<T>(child: ChildProcess, stream: Readable, match: (l: string) => T | undefined, ms: number) {
  return new Promise<T>((resolve, reject) => {
    const lines: string[] = [];
    const timer = setTimeout(() => reject(new Error(`no expected line in ${ms} ms:\n${lines.join("\n")}`)), ms);
    createInterface({ input: stream }).on("line", (l) => {
      lines.push(l);
      const found = match(l);
      if (found !== undefined) {
        clearTimeout(timer);
        resolve(found);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${child.spawnfile} exited with ${code}:\n${lines.join("\n")}`));
    });
  });
}

function ended(c: ChildProcess): Promise<void> {
  return c.exitCode !== null || c.signalCode !== null ? Promise.resolve() : new Promise((r) => c.once("exit", () => r()));
}

export interface RealGateway {
  url: string;
  token: string;
  /** A client of the application's role, past any page under test. */
  client(): GatewayClient;
  row(): Promise<SettingsRow>;
  setMeta(meta: Record<string, unknown>): Promise<void>;
  stop(): Promise<void>;
}

interface ClusterInfo {
  host: string;
  port: number;
  authenticator_password: string;
}

export async function startRealGateway(): Promise<RealGateway> {
  const cluster = spawn(process.env.LIRN_TEST_CLUSTER!, [], { stdio: ["pipe", "pipe", "ignore"] });
  const info = await lineMatching(
    cluster,
    cluster.stdout!,
    (l) => (l.startsWith("{") ? (JSON.parse(l) as ClusterInfo) : undefined),
    120_000,
  );
  const password = encodeURIComponent(info.authenticator_password);
  const gateway = spawn(process.env.LIRN_GATEWAY_BIN!, [], {
    env: {
      PGRST_DB_URI: `postgresql://authenticator:${password}@${info.host}:${info.port}/lirn`,
      PGRST_DB_ANON_ROLE: "anon",
      PGRST_DB_SCHEMAS: "public,pgboss",
      PGRST_JWT_SECRET: SECRET,
      PGRST_LOG_LEVEL: "info",
      PGRST_SERVER_PORT: "0",
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const port = await lineMatching(gateway, gateway.stderr!, (l) => /Listening on port (\d+)/.exec(l)?.[1], 15_000);
  const token = appuserToken();
  const url = `http://127.0.0.1:${port}`;
  const client = () => createGatewayClient(token, url);
  const row = async () => unwrap(await client().from("settings").select("*").limit(1).single<SettingsRow>());
  // The schema cache loads after the port opens.
  for (let i = 0; i < 100 && (await client().from("settings").select("id")).error; i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url,
    token,
    client,
    row,
    async setMeta(meta) {
      const { id } = await row();
      unwrap(await client().from("settings").update({ meta }).eq("id", id));
    },
    async stop() {
      gateway.kill("SIGTERM");
      await ended(gateway);
      cluster.stdin!.end();
      await ended(cluster);
    },
  };
}
