/**
 * The blocks of an answer that grows at its end, cut again only from its last settled block on:
 * a streamed delta then costs the length of the last blocks, not of the whole answer. The result
 * is always `markdownBlocks(text)`.
 */
import { markdownBlocks } from "../../base/agentPanel";

/** Where block `index` of `blocks` (cut from `text`) starts in `text`, or -1. */
function blockStart(text: string, blocks: string[], index: number): number {
  let at = 0;
  const skipBlank = () => {
    for (;;) {
      const end = text.indexOf("\n", at);
      if (end < 0 || text.slice(at, end).trim() !== "") return;
      at = end + 1;
    }
  };
  for (let i = 0; i < index; i++) {
    skipBlank();
    let lines = 1;
    for (let k = blocks[i].indexOf("\n"); k >= 0; k = blocks[i].indexOf("\n", k + 1)) lines++;
    for (; lines > 0; lines--) {
      const end = text.indexOf("\n", at);
      if (end < 0) return -1;
      at = end + 1;
    }
  }
  skipBlank();
  return text.startsWith(blocks[index], at) ? at : -1;
}

export class StreamBlocks {
  /** The start of the text whose blocks are `settled`. */
  private head = "";
  private settled: string[] = [];

  blocks(text: string): string[] {
    if (!text.startsWith(this.head)) this.reset();
    const tail = text.slice(this.head.length);
    // Line ends other than "\n" change lengths when cut: such a text is cut whole.
    if (tail.includes("\r")) {
      this.reset();
      return markdownBlocks(text);
    }
    const fresh = markdownBlocks(tail);
    const all = this.settled.length ? this.settled.concat(fresh) : fresh;
    // Only the unfinished last line can still change a block: it may join the block before it
    // or end it. Every block before those two is settled, and a block starts afresh.
    const keep = fresh.length - 2;
    if (keep > 0) {
      const at = blockStart(tail, fresh, keep);
      if (at > 0) {
        for (let i = 0; i < keep; i++) this.settled.push(fresh[i]);
        this.head = text.slice(0, this.head.length + at);
      }
    }
    return all;
  }

  private reset(): void {
    this.head = "";
    this.settled = [];
  }
}
