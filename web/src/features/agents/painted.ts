/** "__painted": resolves once the window is on screen, big enough (and of the expected size) and painted. */
import { ToolError } from "../../base/agentTools";

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function windowPainted(expect: unknown, timeoutMs = 30_000): Promise<{ width: number; height: number }> {
  const want = expect && typeof expect === "object" ? (expect as { width?: unknown; height?: unknown }) : null;
  const near = (actual: number, wanted: unknown) => typeof wanted !== "number" || Math.abs(actual - wanted) <= 2;
  const fits = () =>
    document.visibilityState === "visible" && innerWidth >= 200 && innerHeight >= 150 && near(innerWidth, want?.width) && near(innerHeight, want?.height);
  return new Promise((resolve, reject) => {
    let timer = 0;
    const done = () => {
      window.removeEventListener("resize", check);
      document.removeEventListener("visibilitychange", check);
      clearTimeout(timer);
    };
    function check() {
      if (!fits()) return;
      done();
      void frame()
        .then(frame)
        .then(() => resolve({ width: innerWidth, height: innerHeight }));
    }
    window.addEventListener("resize", check);
    document.addEventListener("visibilitychange", check);
    timer = window.setTimeout(() => {
      done();
      reject(new ToolError("The window did not come back on screen."));
    }, timeoutMs);
    check();
  });
}
