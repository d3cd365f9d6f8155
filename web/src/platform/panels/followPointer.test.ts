import { describe, expect, it } from "vitest";
import { followPointer } from "./followPointer";

describe("a drag on a resize handle", () => {
  it("holds the pointer and hears its moves until the button is released, and none after", () => {
    const handle = document.createElement("div");
    const captured: number[] = [];
    handle.setPointerCapture = (id: number) => void captured.push(id);
    const heard: number[] = [];
    followPointer(handle, 7, (e) => heard.push(e.clientX));
    const move = (x: number) => handle.dispatchEvent(new MouseEvent("pointermove", { clientX: x }));
    move(10);
    move(20);
    handle.dispatchEvent(new MouseEvent("pointerup"));
    move(30);
    expect(captured).toEqual([7]);
    expect(heard).toEqual([10, 20]);
  });
});
