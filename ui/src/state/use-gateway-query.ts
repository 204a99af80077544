// Gateway reads through the window's query cache: shared by every component that asks the
// same key, and a failed read keeps the data last read.
import { useQuery, type UseQueryOptions, type UseQueryResult } from "@tanstack/react-query";
import { GatewayError, type GatewayClient } from "@/gateway/client";
import { usePostgrest } from "./use-postgrest";

export interface GatewayAnswer<T> {
  data: T | null;
  error: { message: string; code?: string } | null;
}

export type GatewayQueryOptions<T> = Omit<UseQueryOptions<T, GatewayError, T>, "queryKey" | "queryFn">;

export function useGatewayQuery<T>(
  key: unknown[],
  read: (client: GatewayClient) => PromiseLike<GatewayAnswer<T>>,
  options?: GatewayQueryOptions<T>,
): UseQueryResult<T, GatewayError> {
  const client = usePostgrest();
  return useQuery<T, GatewayError, T>({
    ...options,
    queryKey: key,
    queryFn: async () => {
      const answer = await read(client);
      if (answer.error) throw new GatewayError(answer.error.message, answer.error.code);
      return answer.data as T;
    },
  });
}
