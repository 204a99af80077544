// The shell bridge as the pages see it, with spies: the one boundary these tests replace.
import { vi } from "vitest";

type Handler = (name: string, args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn>;
  service: ReturnType<typeof vi.fn>;
  /** Sends a shell event to the page's listeners. */
  emit(event: string, payload: unknown): void;
  /** The calls of one shell service command, by "service.command". */
  serviceCalls(name: string): Array<Record<string, unknown> | undefined>;
  invokeCalls(cmd: string): Array<Record<string, unknown> | undefined>;
}

export function installFakeBridge(
  commands: Handler = () => null,
  services: Handler = () => null,
  label = "main",
): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => commands(cmd, args));
  const service = vi.fn(async (svc: string, cmd: string, args?: Record<string, unknown>) => {
    if (svc === "notification" && cmd === "is_permission_granted") return true;
    return services(`${svc}.${cmd}`, args);
  });
  const listen = vi.fn((event: string, handler: (payload: unknown) => void) => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  });
  window.lirn = { label, invoke, service, listen };
  return {
    invoke,
    service,
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    serviceCalls: (name) =>
      service.mock.calls.filter(([s, c]) => `${s}.${c}` === name).map((call) => call[2] as Record<string, unknown> | undefined),
    invokeCalls: (cmd) => invoke.mock.calls.filter(([c]) => c === cmd).map((call) => call[1] as Record<string, unknown> | undefined),
  };
}

export function removeFakeBridge(): void {
  delete window.lirn;
}
