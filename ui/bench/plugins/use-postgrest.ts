// The window's gateway client for the benchmark page: the real client, pointed at the
// benchmark's gateway, which listens on a free port rather than the application's.
import { useMemo } from "react";
import { useAtomValue } from "jotai";
import { createGatewayClient, type GatewayClient } from "@/gateway/client";
import { tokenAtom } from "@/state/token";

export const BENCH_GATEWAY_URL = new URLSearchParams(location.search).get("gateway") ?? "";

export function usePostgrest(): GatewayClient {
  const token = useAtomValue(tokenAtom);
  return useMemo(() => createGatewayClient(token, BENCH_GATEWAY_URL), [token]);
}
