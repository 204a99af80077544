// The start-up pages' retry policy: attempt, and after each failure pause 50 ms, then 100, 200,
// 400 ... without bound. A time limit abandons the whole sequence, without waiting for an attempt
// still in flight (a native command already sent goes on running on the native side).

const FIRST_PAUSE_MS = 50;

export interface BackoffOptions {
  /** Give up after this many milliseconds in all; without it the attempts go on until one succeeds. */
  timeLimitMs?: number;
}

/**
 * Resolves with the first successful answer, or with undefined once the time limit has ended the
 * sequence. Never rejects: failures are logged and the caller goes on as if the step had ended.
 */
export function withBackoff<T>(
  name: string,
  attempt: () => Promise<T>,
  options: BackoffOptions = {},
): Promise<T | undefined> {
  return new Promise<T | undefined>((resolve) => {
    let over = false;
    let pause: ReturnType<typeof setTimeout> | undefined;
    let limit: ReturnType<typeof setTimeout> | undefined;

    const finish = (value: T | undefined) => {
      if (over) return;
      over = true;
      clearTimeout(pause);
      clearTimeout(limit);
      resolve(value);
    };

    if (options.timeLimitMs !== undefined) {
      limit = setTimeout(() => {
        console.warn(`${name}: gave up after ${options.timeLimitMs} ms`);
        finish(undefined);
      }, options.timeLimitMs);
    }

    const run = (delayMs: number) => {
      Promise.resolve().then(attempt).then(finish, (e: unknown) => {
        if (over) return;
        console.warn(`${name} failed, trying again in ${delayMs} ms:`, e);
        pause = setTimeout(() => run(delayMs * 2), delayMs);
      });
    };
    run(FIRST_PAUSE_MS);
  });
}
