// A stand-in for the shell's `window.lirn` in tests: commands and service calls answer from
// handler tables (a missing one rejects like the shell's own refusal), and shell events can
// be emitted to the page's listeners.
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridgeOptions {
  label?: string;
  /** Application commands by name. */
  commands?: Record<string, Handler>;
  /** Shell service commands by "service.command" (e.g. "window.set_focus"). */
  services?: Record<string, Handler>;
  /** The endpoint settings the shell hands the page (`window.lirn.endpoints`). */
  endpoints?: Record<string, unknown>;
}

interface Listener {
  event: string;
  target: string | undefined;
  handler: (payload: unknown) => void;
}

export interface FakeBridge {
  label: string;
  invoke: ReturnType<typeof vi.fn<(cmd: string, args?: Record<string, unknown>) => Promise<unknown>>>;
  service: ReturnType<
    typeof vi.fn<(service: string, command: string, args?: Record<string, unknown>) => Promise<unknown>>
  >;
  listen: ReturnType<
    typeof vi.fn<(event: string, handler: (payload: unknown) => void, target?: string) => () => void>
  >;
  commands: Record<string, Handler>;
  services: Record<string, Handler>;
  /** Calls the listeners of `event` (those of `target`, and those without a target). */
  emit(event: string, payload: unknown, target?: string): void;
  /** The "service.command" names called so far, in order. */
  serviceCalls(): string[];
  uninstall(): void;
}

async function answer(handler: Handler | undefined, what: string, args: Record<string, unknown>) {
  if (!handler) throw `${what} not allowed`;
  return handler(args);
}

export function installFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const listeners: Listener[] = [];
  const commands = { ...options.commands };
  const services = { ...options.services };
  const bridge: FakeBridge = {
    label: options.label ?? "main",
    commands,
    services,
    invoke: vi.fn((cmd: string, args: Record<string, unknown> = {}) =>
      answer(commands[cmd], `Command ${cmd}`, args),
    ),
    service: vi.fn((service: string, command: string, args: Record<string, unknown> = {}) =>
      answer(services[`${service}.${command}`], `${service}.${command}`, args),
    ),
    listen: vi.fn((event: string, handler: (payload: unknown) => void, target?: string) => {
      const l: Listener = { event, handler, target };
      listeners.push(l);
      return () => {
        const i = listeners.indexOf(l);
        if (i >= 0) listeners.splice(i, 1);
      };
    }),
    emit(event, payload, target) {
      for (const l of [...listeners])
        if (l.event === event && (l.target === undefined || l.target === target)) l.handler(payload);
    },
    serviceCalls() {
      return bridge.service.mock.calls.map(([s, c]) => `${s}.${c}`);
    },
    uninstall() {
      delete window.lirn;
    },
  };
  window.lirn = {
    label: bridge.label,
    invoke: bridge.invoke,
    service: bridge.service,
    listen: bridge.listen,
    ...(options.endpoints ? { endpoints: Object.freeze({ ...options.endpoints }) as Record<string, string> } : {}),
  };
  return bridge;
}
