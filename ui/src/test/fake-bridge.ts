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
  /** Answers the commands that the table lacks, instead of the shell's refusal. */
  onCommand?: (cmd: string, args: Record<string, unknown>) => unknown;
  /** Answers the service commands that the table lacks, by "service.command". */
  onService?: (name: string, args: Record<string, unknown>) => unknown;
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
  /** The arguments of every call of one "service.command", in order. */
  serviceCalls(name: string): Array<Record<string, unknown> | undefined>;
  /** The arguments of every call of one command, in order. */
  invokeCalls(cmd: string): Array<Record<string, unknown> | undefined>;
  uninstall(): void;
}

async function answer(
  handler: Handler | undefined,
  fallback: ((name: string, args: Record<string, unknown>) => unknown) | undefined,
  name: string,
  what: string,
  args: Record<string, unknown>,
) {
  if (handler) return handler(args);
  if (fallback) return fallback(name, args);
  throw `${what} not allowed`;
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
      answer(commands[cmd], options.onCommand, cmd, `Command ${cmd}`, args),
    ),
    service: vi.fn((service: string, command: string, args: Record<string, unknown> = {}) =>
      answer(services[`${service}.${command}`], options.onService, `${service}.${command}`, `${service}.${command}`, args),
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
    serviceCalls: ((name?: string) => {
      const calls = bridge.service.mock.calls;
      if (name === undefined) return calls.map(([s, c]) => `${s}.${c}`);
      return calls.filter(([s, c]) => `${s}.${c}` === name).map((call) => call[2]);
    }) as FakeBridge["serviceCalls"],
    invokeCalls(cmd) {
      return bridge.invoke.mock.calls.filter(([c]) => c === cmd).map((call) => call[1]);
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

/**
 * The bridge as page tests want it: commands and service commands that the handlers leave out
 * answer null, and notifications are allowed.
 */
export function installPageBridge(
  onCommand: (cmd: string, args: Record<string, unknown>) => unknown = () => null,
  onService: (name: string, args: Record<string, unknown>) => unknown = () => null,
  label = "main",
): FakeBridge {
  return installFakeBridge({
    label,
    services: { "notification.is_permission_granted": () => true },
    onCommand,
    onService,
  });
}
