import { useAtomValue } from "jotai";
import { postgrestClientAtom } from "./token";
import type { GatewayClient } from "@/gateway/client";

/** The window's current gateway client. */
export function usePostgrest(): GatewayClient {
  return useAtomValue(postgrestClientAtom);
}
