// The native application state, as developer mode shows it.
import type { ReactNode } from "react";
import { cn } from "@/lib/cn";
import { BreakableText } from "./breakable-text";

export interface AppStateDebug {
  data_dir: string;
  is_initialized: boolean;
  database_status: string;
  queue_worker_status: string;
  queue_worker_pid: number | null;
  queue_worker_start_time: number | null;
}

function Line({ name, children }: { name: string; children: ReactNode }) {
  return (
    // Words and numbers stay whole; only a path longer than the line is cut where it must be.
    <div className="[overflow-wrap:anywhere]">
      <span className="text-gray-400">{name}</span> {children}
    </div>
  );
}

export function AppStateDebugBox({ info }: { info: AppStateDebug }) {
  // "Not Running" contains "Running" too: only a status that starts with it is a running worker.
  const workerRunning = info.queue_worker_status.startsWith("Running");
  return (
    <div className="lirn-selectable flex flex-col gap-0.5 rounded-md border border-gray-800 bg-gray-950/60 p-2 font-mono text-xs text-gray-200">
      <Line name="Data Directory:">
        <BreakableText text={info.data_dir} />
      </Line>
      <Line name="Initialized:">{info.is_initialized ? "Yes" : "No"}</Line>
      <Line name="Database:">
        <span className={info.database_status === "Connected" ? "text-green-400" : "text-red-400"}>
          {info.database_status}
        </span>
      </Line>
      <Line name="Queue Worker:">
        <span className={cn(workerRunning ? "text-green-400" : "text-gray-400")}>{info.queue_worker_status}</span>
      </Line>
      {info.queue_worker_pid !== null ? <Line name="Worker PID:">{info.queue_worker_pid}</Line> : null}
      {info.queue_worker_start_time !== null ? (
        <Line name="Worker Start Time:">{new Date(info.queue_worker_start_time * 1000).toLocaleString()}</Line>
      ) : null}
    </div>
  );
}
