// Applying a theme loads the editor's highlight module and mounts its style once it is in: a
// test file that applies one waits for that before its document goes.
import { afterAll } from "vitest";

afterAll(async () => {
  await import("../themes/editor");
  await new Promise((resolve) => setTimeout(resolve, 0));
});
