import { describe, expect, it } from "vitest";
import { moveRowFocus } from "./rowFocus";

// A list of three focusable rows with a heading between them and one row that takes no focus.
function list(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `
    <div class="list-panel__row" tabindex="0" id="a"><button id="in-a">x</button></div>
    <h3>group</h3>
    <div class="list-panel__row" id="plain"></div>
    <div class="list-panel__row" tabindex="0" id="b"></div>
    <div class="list-panel__row" tabindex="0" id="c"></div>`;
  document.body.replaceChildren(root);
  root.addEventListener("keydown", moveRowFocus);
  return root;
}

function press(target: HTMLElement, key: string, extra: KeyboardEventInit = {}): boolean {
  target.focus();
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...extra });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("moveRowFocus", () => {
  it.each([
    ["a", "ArrowDown", "b"],
    ["b", "ArrowUp", "a"],
    ["a", "End", "c"],
    ["c", "Home", "a"],
  ])("from %s, %s focuses %s", (from, key, to) => {
    const root = list();
    expect(press(root.querySelector<HTMLElement>(`#${from}`)!, key)).toBe(true);
    expect(document.activeElement?.id).toBe(to);
  });

  it("leaves the focus at the ends, on a row's own buttons and with a modifier held", () => {
    const root = list();
    const c = root.querySelector<HTMLElement>("#c")!;
    expect(press(c, "ArrowDown")).toBe(false);
    expect(document.activeElement).toBe(c);
    const inner = root.querySelector<HTMLElement>("#in-a")!;
    expect(press(inner, "ArrowDown")).toBe(false);
    expect(document.activeElement).toBe(inner);
    const a = root.querySelector<HTMLElement>("#a")!;
    expect(press(a, "ArrowDown", { altKey: true })).toBe(false);
    expect(document.activeElement).toBe(a);
  });
});
