import { afterEach, describe, expect, it, vi } from "vitest";
import { focusesItself, focusInPlace, focusReturner } from "./focusReturn";

/** A field inside a scrolled box, whose focus scrolls the box to its start as WebKit does. */
function scrolledField(): { box: HTMLElement; field: HTMLInputElement } {
  const box = document.createElement("div");
  const field = document.createElement("input");
  box.append(field);
  document.body.append(box);
  box.scrollTop = 900;
  const focus = field.focus.bind(field);
  field.focus = (options?: FocusOptions) => {
    focus(options);
    box.scrollTop = 0;
  };
  return { box, field };
}

describe("giving the keyboard back", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it("focuses the element and puts back the scroll its focus moved", () => {
    const { box, field } = scrolledField();
    expect(focusInPlace(field)).toBe(true);
    expect(document.activeElement).toBe(field);
    expect(box.scrollTop).toBe(900);
  });

  it("lets an element that focuses itself do it its own way", () => {
    const { field } = scrolledField();
    const own = vi.fn(() => HTMLElement.prototype.focus.call(field));
    focusesItself(field, own);
    expect(focusInPlace(field)).toBe(true);
    expect(own).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["nothing", () => null],
    ["an element that left the page", () => document.createElement("input")],
  ])("leaves %s alone", (_, target) => {
    expect(focusInPlace(target())).toBe(false);
    expect(document.activeElement).toBe(document.body);
  });

  it("gives it back once the overlay has gone, unless what it did took the keyboard elsewhere", () => {
    vi.useFakeTimers();
    const { field } = scrolledField();
    const other = document.createElement("button");
    document.body.append(other);
    field.focus();
    const giveBack = focusReturner();
    other.focus();
    other.blur();
    giveBack();
    expect(document.activeElement).toBe(document.body);
    vi.runAllTimers();
    expect(document.activeElement).toBe(field);

    const again = focusReturner();
    other.focus();
    again();
    vi.runAllTimers();
    expect(document.activeElement).toBe(other);
  });
});
