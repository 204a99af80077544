// The one way from a page to the native side. The shell injects `window.lirn` into the
// application's own pages only; everything here goes through it.

export type Unlisten = () => void;

/** What a command or a shell service rejects with: the exact text to show or log. */
export class ShellError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShellError";
  }
}

interface LirnBridge {
  /** The label of the window this page runs in. */
  readonly label: string;
  /** An application command; resolves with its JSON answer, rejects with its error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A command of one of the shell's services, checked against the window's grants. */
  service(service: string, command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a shell event; `target` narrows it to one window's events. */
  listen(event: string, handler: (payload: unknown) => void, target?: string): Unlisten;
  /** The endpoint settings the application runs with (read through `@/config/endpoints`). */
  readonly endpoints?: Readonly<Record<string, string>>;
}

declare global {
  interface Window {
    lirn?: LirnBridge;
  }
}

function bridge(): LirnBridge {
  const b = typeof window === "undefined" ? undefined : window.lirn;
  if (!b) throw new ShellError("The shell bridge is not available in this page");
  return b;
}

function asShellError(e: unknown): ShellError {
  if (e instanceof ShellError) return e;
  if (typeof e === "string") return new ShellError(e);
  if (e instanceof Error) return new ShellError(e.message);
  return new ShellError(String(e));
}

export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge().invoke(cmd, args)) as T;
  } catch (e) {
    throw asShellError(e);
  }
}

export async function serviceCall<T>(
  service: string,
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  try {
    return (await bridge().service(service, command, args)) as T;
  } catch (e) {
    throw asShellError(e);
  }
}

export function listen<T>(event: string, handler: (payload: T) => void, target?: string): Unlisten {
  return bridge().listen(event, handler as (payload: unknown) => void, target);
}

export function currentLabel(): string {
  return bridge().label;
}
