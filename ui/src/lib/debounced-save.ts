/**
 * One save per pause: every `schedule` restarts the wait, `cancel` drops a save that has not
 * started. A save that already runs is not stopped.
 */
export interface DebouncedSave {
  schedule(): void;
  cancel(): void;
}

export function createDebouncedSave(run: () => void, delayMs = 500): DebouncedSave {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule() {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        run();
      }, delayMs);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}

/** A rename is saved only once the row is read and the text differs from the stored name. */
export function shouldSaveName(storedName: string | undefined, text: string): boolean {
  return storedName !== undefined && text !== storedName;
}
