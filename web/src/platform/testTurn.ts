// Tests that run real programs synchronously hold the worker's event loop, and the worker's
// calls to its runner fail after a minute without a turn of it: one turn after every test.
// The real setImmediate, taken before any test fakes the timers.
import { afterEach } from "vitest";

const turn = setImmediate;
afterEach(() => new Promise<void>((resolve) => void turn(resolve)));
