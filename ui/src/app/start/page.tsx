// Installs what the local services still lack and starts them, then moves on to choosing models.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";
import { useSingleRunEffect } from "@/hooks/use-single-run-effect";
import { withBackoff } from "@/lib/backoff";
import { invoke } from "@/shell/commands";
import { readSettingsRow, SETTINGS_ROW_QUERY_KEY } from "@/state/settings-row";
import { gatewayQueryFn } from "@/state/use-gateway-query";
import { usePostgrest } from "@/state/use-postgrest";
import { ROUTE } from "@/routes";

// A quick start shows no text at all.
const SHOW_TEXT_AFTER_MS = 1_000;
const START_TIME_LIMIT_MS = 5_000;

export default function StartPage() {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const gateway = usePostgrest();
  const [downloading, setDownloading] = useState(false);
  const [starting, setStarting] = useState(false);

  useSingleRunEffect(() => {
    // The next page's code loads while the services start.
    import("./models/page").catch(() => {});
    void (async () => {
      const downloadTimer = setTimeout(() => setDownloading(true), SHOW_TEXT_AFTER_MS);
      await withBackoff("initialize", () => invoke("initialize"));
      clearTimeout(downloadTimer);
      setDownloading(false);

      const startTimer = setTimeout(() => setStarting(true), SHOW_TEXT_AFTER_MS);
      // Abandoned steps go on running natively; the next page copes with services still starting.
      const started = await withBackoff("start_processes", () => invoke("start_processes"), {
        timeLimitMs: START_TIME_LIMIT_MS,
      });
      // With the services up, the next page's settings row is read while the worker starts.
      if (started !== undefined) {
        void queryClient.prefetchQuery({
          queryKey: [...SETTINGS_ROW_QUERY_KEY],
          queryFn: gatewayQueryFn(gateway, readSettingsRow),
        });
      }
      await withBackoff("start_queue_worker", () => invoke("start_queue_worker"), {
        timeLimitMs: START_TIME_LIMIT_MS,
      });
      clearTimeout(startTimer);
      setStarting(false);
      navigate(ROUTE.startModels);
    })();
  });

  const text = downloading ? "Downloading..." : starting ? "Starting..." : "";
  return <div className="flex flex-1 items-center justify-center text-gray-300">{text}</div>;
}
