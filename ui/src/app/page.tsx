// The main window's first route: waits briefly for the native side, then starts the services.
import { useNavigate } from "react-router";
import { FontWarmup } from "@/components/font-warmup";
import { useMount } from "@/hooks/use-mount";
import { withBackoff } from "@/lib/backoff";
import { invoke } from "@/shell/commands";
import { ROUTE } from "@/routes";

const STATUS_TIME_LIMIT_MS = 5_000;

export default function IndexPage() {
  const navigate = useNavigate();
  useMount(() => {
    // The start page's code loads during the wait.
    import("./start/layout").catch(() => {});
    import("./start/page").catch(() => {});
    // `status` fails until the database runs; its answer itself is not needed here.
    void withBackoff("status", () => invoke<boolean>("status"), { timeLimitMs: STATUS_TIME_LIMIT_MS }).then(
      () => navigate(ROUTE.start),
    );
  });
  return (
    <div className="flex h-full w-full items-center justify-center text-gray-300">
      Loading...
      <FontWarmup />
    </div>
  );
}
