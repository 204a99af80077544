// Gateway reads through the window's query cache: shared by every component that asks the
// same key, and a failed read keeps the data last read.
import { useQuery, type UseQueryOptions, type UseQueryResult } from "@tanstack/react-query";
import { unwrap, type GatewayClient, type GatewayError } from "@/gateway/client";
import { usePostgrest } from "./use-postgrest";

export interface GatewayAnswer<T> {
  data: T | null;
  error: { message: string; code?: string } | null;
}

export type GatewayQueryOptions<T> = Omit<UseQueryOptions<T, GatewayError, T>, "queryKey" | "queryFn">;

export type GatewayRead<T> = (client: GatewayClient) => PromiseLike<GatewayAnswer<T>>;

/** The query function of a gateway read: a gateway error fails the read. */
export function gatewayQueryFn<T>(client: GatewayClient, read: GatewayRead<T>): () => Promise<T> {
  return async () => unwrap(await read(client));
}

export function useGatewayQuery<T>(
  key: unknown[],
  read: GatewayRead<T>,
  options?: GatewayQueryOptions<T>,
): UseQueryResult<T, GatewayError> {
  const client = usePostgrest();
  return useQuery<T, GatewayError, T>({ ...options, queryKey: key, queryFn: gatewayQueryFn(client, read) });
}
