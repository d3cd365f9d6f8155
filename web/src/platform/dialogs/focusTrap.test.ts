import { afterEach, describe, expect, it } from "vitest";
import { moveFocusInBox } from "./focusTrap";

function box(): HTMLElement {
  const el = document.createElement("div");
  el.innerHTML = '<input id="a"><button id="b" disabled></button><button id="c"></button><span tabindex="0" id="d"></span>';
  document.body.append(el);
  return el;
}

function tab(el: HTMLElement, shiftKey = false): string {
  const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, cancelable: true });
  moveFocusInBox(e, el);
  expect(e.defaultPrevented).toBe(true);
  return document.activeElement?.id ?? "";
}

afterEach(() => document.body.replaceChildren());

describe("the Tab key inside a modal box", () => {
  it.each([
    ["from the first field, forward", "a", false, "c"],
    ["from the last control, forward, round to the first", "c", false, "a"],
    ["from the first field, back, round to the last", "a", true, "c"],
    ["from outside the box, forward, to the first", "", false, "a"],
    ["from outside the box, back, to the last", "", true, "c"],
  ])("%s, passing over what is disabled or no field", (_case, from, shift, to) => {
    const el = box();
    if (from) el.querySelector<HTMLElement>(`#${from}`)?.focus();
    expect(tab(el, shift)).toBe(to);
  });

  it("moves nothing in a box without controls, and still keeps the key", () => {
    const el = document.createElement("div");
    document.body.append(el);
    expect(tab(el)).toBe("");
  });
});
