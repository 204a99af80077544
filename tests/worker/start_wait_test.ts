// How the queue worker waits for a database that does not answer yet: each attempt on a fresh
// pg-boss, the failed ones closed, growing pauses, a bound, and a stop that ends the wait.

import assert from "node:assert/strict";

const scriptsDir = Deno.env.get("LIRN_WORKER_SCRIPTS");
if (!scriptsDir) throw new Error("LIRN_WORKER_SCRIPTS is not set");
const { startWhenDatabaseAnswers } = await import(`${scriptsDir}/queue-worker.ts`);

// A pg-boss stand-in whose start fails while `down()` says so.
class FakeBoss {
  closed = false;
  stopped = false;
  queues: string[] = [];
  constructor(private down: () => boolean) {}
  start() {
    return this.down() ? Promise.reject(new Error("connect ECONNREFUSED")) : Promise.resolve(this);
  }
  stop() {
    this.stopped = true;
    return Promise.resolve();
  }
  createQueue(name: string) {
    this.queues.push(name);
    return Promise.resolve();
  }
  getDb() {
    return { close: () => Promise.resolve(void (this.closed = true)) };
  }
}

const quick = { firstPauseMs: 5, maxPauseMs: 20, giveUpMs: 2_000 };

Deno.test("a database that answers on the third attempt", async () => {
  const made: FakeBoss[] = [];
  let attempts = 0;
  const boss = await startWhenDatabaseAnswers(() => {
    const b = new FakeBoss(() => ++attempts < 3);
    made.push(b);
    return b;
  }, new AbortController().signal, quick);
  assert.equal(made.length, 3);
  assert.equal(boss, made[2]);
  assert.deepStrictEqual(boss.queues, ["lirn-jobs"]);
  assert.deepStrictEqual(made.map((b) => b.closed), [true, true, false]);
});

Deno.test("a database that never answers fails after the bound", async () => {
  let attempts = 0;
  const started = Date.now();
  await assert.rejects(
    startWhenDatabaseAnswers(() => {
      attempts++;
      return new FakeBoss(() => true);
    }, new AbortController().signal, { firstPauseMs: 5, maxPauseMs: 20, giveUpMs: 200 }),
    /ECONNREFUSED/,
  );
  const took = Date.now() - started;
  assert.ok(took >= 150 && took < 2_000, `gave up after ${took} ms`);
  // Pauses of 5, 10, 20, 20, ... ms: a handful of attempts, not a busy loop.
  assert.ok(attempts >= 5 && attempts <= 20, `${attempts} attempts`);
});

Deno.test("a stop while waiting ends the wait without a worker", async () => {
  const stop = new AbortController();
  const waiting = startWhenDatabaseAnswers(() => new FakeBoss(() => true), stop.signal, {
    firstPauseMs: 1_000,
    maxPauseMs: 1_000,
    giveUpMs: 60_000,
  });
  setTimeout(() => stop.abort(), 50);
  assert.equal(await waiting, undefined);
});
