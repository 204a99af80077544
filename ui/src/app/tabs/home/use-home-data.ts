// The Home tab's three polls, each on its own 3-second timer while the tab is shown, whether
// or not the window has the focus: a drop from a file manager leaves the focus there, and the
// counts must follow the import.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "@/shell/commands";
import { usePostgrest } from "@/state/use-postgrest";
import type { GatewayClient } from "@/gateway/client";
import { GatewayError } from "@/gateway/client";
import type { QueueCounts } from "./overview-lines";

export const HOME_POLL_MS = 3000;

export interface VectorizationStatus {
  total_items: number;
  vectorized_items: number;
  pending_items: number;
  completion_percentage: number;
}

export function useVectorizationStatus() {
  return useQuery({
    queryKey: ["command", "get_vectorization_status"],
    queryFn: () => invoke<VectorizationStatus>("get_vectorization_status"),
    refetchInterval: HOME_POLL_MS,
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: "always",
  });
}

/** Count-only reads: no job rows travel. */
async function countScrapeJobs(client: GatewayClient, activeOnly: boolean): Promise<number> {
  const base = client
    .schema("pgboss")
    .from("job")
    .select("*", { count: "exact", head: true })
    .eq("name", "lirn-jobs")
    .contains("data", { type: "scrape" });
  const { count, error } = await (activeOnly ? base.eq("state", "active") : base.in("state", ["created", "active"]));
  if (error) throw new GatewayError(error.message, error.code);
  return count ?? 0;
}

function useJobCount(activeOnly: boolean) {
  const client = usePostgrest();
  return useQuery({
    queryKey: ["gateway", "pgboss.job", "scrape", activeOnly ? "active" : "created-or-active"],
    queryFn: () => countScrapeJobs(client, activeOnly),
    refetchInterval: HOME_POLL_MS,
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    retry: false,
  });
}

/** Both counts once each has been read; the counts last read stay through failures. */
export function useQueueCounts(): QueueCounts | undefined {
  const total = useJobCount(false).data;
  const active = useJobCount(true).data;
  if (total === undefined || active === undefined) return undefined;
  return { total, active };
}
