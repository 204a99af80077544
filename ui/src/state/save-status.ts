// The save indicator and the delaying atom behind it.
import { atom, type SetStateAction, type WritableAtom } from "jotai";

export enum SaveStatus {
  IDLE = 0,
  SAVING = 1,
  SUCCESS = 2,
  ERROR = 3,
}

export interface DelayingAtomOptions<T> {
  /** True when the change from `prev` to `next` must take effect at once. */
  commitNow?: (prev: T, next: T) => boolean;
  /** Milliseconds a change waits; 500 unless given. */
  delay?: number;
  /** Delay even a return to the initial value. */
  alwaysDelay?: boolean;
}

export interface DelayingAtom<T> {
  /** The value last written, committed or not. */
  currentValueAtom: WritableAtom<T, [T], void>;
  /** The committed value; writing it starts a change. */
  delayingValueAtom: WritableAtom<T, [SetStateAction<T>], void>;
  /** True while a change waits. */
  isDelayingAtom: WritableAtom<boolean, [boolean], void>;
  /** Drops a waiting change. */
  clearTimeoutAtom: WritableAtom<null, [], void>;
}

/** A value whose changes can take effect later; see `saveStatusAtom` for the use. */
export function createDelayingAtom<T>(initial: T, options: DelayingAtomOptions<T> = {}): DelayingAtom<T> {
  const { commitNow, delay = 500, alwaysDelay = false } = options;
  const currentValueAtom = atom(initial);
  const committedAtom = atom(initial);
  const isDelayingAtom = atom(false);
  // One pending timer per store: the handle lives in the store like the values.
  const timerAtom = atom<{ id: ReturnType<typeof setTimeout> | undefined }>(() => ({ id: undefined }));

  const clearTimeoutAtom = atom(null, (get, set) => {
    const timer = get(timerAtom);
    if (timer.id !== undefined) clearTimeout(timer.id);
    timer.id = undefined;
    set(isDelayingAtom, false);
  });

  const delayingValueAtom = atom(
    (get) => get(committedAtom),
    (get, set, update: SetStateAction<T>) => {
      const timer = get(timerAtom);
      if (timer.id !== undefined) clearTimeout(timer.id);
      timer.id = undefined;
      const prev = get(currentValueAtom);
      const next = typeof update === "function" ? (update as (p: T) => T)(prev) : update;
      set(currentValueAtom, next);
      set(isDelayingAtom, true);
      const commit = () => {
        timer.id = undefined;
        set(committedAtom, next);
        set(isDelayingAtom, false);
      };
      if (commitNow?.(prev, next) || (!alwaysDelay && Object.is(next, initial))) {
        commit();
      } else {
        timer.id = setTimeout(commit, delay);
      }
    },
  );

  return { currentValueAtom, delayingValueAtom, isDelayingAtom, clearTimeoutAtom };
}

const saveStatus = createDelayingAtom<SaveStatus>(SaveStatus.IDLE, {
  commitNow: (_prev, next) => next !== SaveStatus.IDLE,
  delay: 5000,
  alwaysDelay: true,
});

/** SAVING, SUCCESS and ERROR show at once; a return to IDLE shows 5 s later, unless replaced. */
export const saveStatusAtom = saveStatus.delayingValueAtom;
