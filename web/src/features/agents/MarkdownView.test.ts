import { afterEach, describe, expect, it, vi } from "vitest";
import { createApp, nextTick, reactive, h } from "vue";

vi.mock("../../platform/backend", () => ({ backend: { clipboardSetText: vi.fn(async () => null) } }));
import MarkdownView from "./MarkdownView.vue";
import { backend } from "../../platform/backend";
import { StreamBlocks } from "./streamBlocks";
import { markdownBlocks } from "../../base/agentPanel";

let app: ReturnType<typeof createApp> | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.replaceChildren();
});

// While streaming, deltas are drawn at the next frame.
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

function mount(text: string, streaming = true) {
  const props = reactive({ text, streaming });
  const host = document.createElement("div");
  document.body.appendChild(host);
  app = createApp({ render: () => h(MarkdownView, { text: props.text, streaming: props.streaming }) });
  app.mount(host);
  return { props, host };
}

describe("an answer drawn block by block", () => {
  it("a delta redraws only the block being written; finished blocks keep their elements", async () => {
    const { props, host } = mount("# Title\n\nFirst paragraph.\n\n```js\nconst a = 1;\n```\n\nStill wri");
    await nextTick();
    const finished = [...host.querySelectorAll(".md-done > .md-block")];
    expect(finished.map((b) => b.textContent)).toEqual(["Title", "First paragraph.", "const a = 1;"]);
    props.text += "ting <b>bold</b>";
    await nextTick();
    await frame();
    const after = [...host.querySelectorAll(".md-done > .md-block")];
    expect(after).toHaveLength(3);
    after.forEach((b, i) => expect(b).toBe(finished[i]));
    expect(host.querySelector(".md-live")!.textContent).toBe("Still writing <b>bold</b>▍");
    expect(host.querySelector(".md-live b")).toBeNull();

    // A new block moves the old last one among the finished ones.
    props.text += "\n\n- one\n- two";
    await nextTick();
    await frame();
    expect([...host.querySelectorAll(".md-done > .md-block")].map((b) => b.textContent)).toEqual(["Title", "First paragraph.", "const a = 1;", "Still writing <b>bold</b>"]);
    expect(host.querySelector(".md-live li:last-child")!.textContent).toBe("two▍");

    props.streaming = false;
    await nextTick();
    expect(host.querySelector(".md-cursor")).toBeNull();
  });

  it("deltas between two frames are drawn together; the end of the stream is drawn at once", async () => {
    const { props, host } = mount("Start");
    const drawn = vi.fn();
    host.addEventListener("md-drawn", drawn);
    props.text += " one";
    await nextTick();
    props.text += " two";
    await nextTick();
    expect(host.querySelector(".md-live")!.textContent).toBe("Start▍");
    await frame();
    expect(host.querySelector(".md-live")!.textContent).toBe("Start one two▍");
    expect(drawn).toHaveBeenCalledTimes(1);
    props.text += " three";
    props.streaming = false;
    await nextTick();
    expect(host.querySelector(".md-live")!.textContent).toBe("Start one two three");
    expect(drawn).toHaveBeenCalledTimes(2);
  });

  it("a rewritten text redraws from the first block that changed", async () => {
    const { props, host } = mount("One.\n\nTwo.\n\nThree.", false);
    await nextTick();
    const first = host.querySelector(".md-done > .md-block");
    props.text = "One.\n\nDeux.\n\nThree.";
    await nextTick();
    expect([...host.querySelectorAll(".md-done > .md-block")].map((b) => b.textContent)).toEqual(["One.", "Deux."]);
    expect(host.querySelector(".md-done > .md-block")).toBe(first);
    props.text = "";
    await nextTick();
    expect(host.textContent).toBe("");
  });

  it("copies a code block's text without the cursor", async () => {
    const { host } = mount("```sh\nls -la");
    await nextTick();
    (host.querySelector(".md-copy") as HTMLButtonElement).click();
    await nextTick();
    expect(backend.clipboardSetText).toHaveBeenCalledWith("ls -la");
  });
});

describe("blocks of a growing answer", () => {
  const texts = [
    "Intro line\nmore\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n- one\n- two\n  still two\n3. three\n\n| a | b |\n|---|---|\n| 1 | 2 |\nafter the table\n# Title\nend",
    // A line that becomes a table row only once its bar arrives; a fence that is two ticks for a while.
    "a\na\na|b|\n|---|---|\nx | y\n``not a fence``\n```\n \n\u00a0\n```\n## Heading  \n   \n- item\n-\n- item\ntext",
    "One.\r\n\r\nTwo.\r\n```\r\ncode\r\n```\r\n",
  ];
  it.each(texts.map((t, i) => [i, t]))("text %i cut as it grows equals the whole text cut at every size", (_i, text) => {
    for (const step of [1, 3, 7, 60]) {
      const s = new StreamBlocks();
      for (let n = 0; n <= text.length; n += step) expect(s.blocks(text.slice(0, n))).toEqual(markdownBlocks(text.slice(0, n)));
      expect(s.blocks(text)).toEqual(markdownBlocks(text));
    }
  });
  it("a rewritten answer is cut again from its start", () => {
    const s = new StreamBlocks();
    s.blocks("One.\n\nTwo.\n\nThree.\n\nFour");
    expect(s.blocks("One.\n\nDeux.\n\nThree.\n\nFour")).toEqual(["One.", "Deux.", "Three.", "Four"]);
    expect(s.blocks("")).toEqual([]);
  });
});
