/**
 * Calls `fn` up to `attempts` times in a row, without pausing, and answers its first result;
 * every failure is logged, and the last one is thrown when all attempts failed.
 */
export async function retry<T>(fn: () => Promise<T>, attempts = 3): Promise<T> {
  let last: unknown = new Error("retry: no attempt was made");
  for (let i = 1; i <= attempts; i++) {
    try {
      return await fn();
    } catch (e) {
      console.warn(`Attempt ${i}/${attempts} failed:`, e);
      last = e;
    }
  }
  throw last;
}
