/**
 * The search bar of a large-file view over its whole-file search: opened with the selected
 * text, find next and previous from the carets, the count it shows, the list of hits, and
 * replace-all after a question.
 */
import { computed, nextTick, ref } from "vue";
import { showDialog, showToast } from "../../platform/dialogs/service";
import { formatNumber, plural, translate } from "../../platform/texts";
import { from, to } from "./model";
import type { Carets } from "./carets";
import type { Changes } from "./changes";
import type { useLargeSaves } from "./save";
import type { useLargeSearch } from "./search";

type Search = ReturnType<typeof useLargeSearch>;
type Saves = ReturnType<typeof useLargeSaves>;

export function createSearchBar(search: Search, c: Carets, changes: Changes, saves: Saves, focusText: () => void) {
  const searchInput = ref<HTMLInputElement | null>(null);
  const replaceInput = ref<HTMLInputElement | null>(null);

  /** Opens the search bar (with the selected text, when it is short and on one line). */
  async function openSearch(): Promise<void> {
    search.state.open = true;
    const s = c.main();
    if (s && s.anchor !== s.head && to(s) - from(s) <= 200) {
      const text = await c.selectedText(s);
      if (!text.includes("\n")) {
        search.state.query.pattern = text;
        search.changed();
      }
    }
    await nextTick();
    searchInput.value?.focus();
    searchInput.value?.select();
  }

  async function replaceAll(): Promise<void> {
    if (!search.state.open || search.state.query.pattern === "") {
      if (search.state.query.pattern === "") showToast(translate("large.replaceAll.noSearch"), "info", { timeout: 4000 });
      search.state.open = true;
      search.state.replacing = true;
      await nextTick();
      (search.state.query.pattern === "" ? searchInput : replaceInput).value?.focus();
      return;
    }
    if (changes.refuseChange()) return;
    const answer = await showDialog(
      translate("large.replaceAll.title"),
      translate("large.replaceAll.message", { query: search.state.query.pattern, text: search.state.replacement }),
      [
        { id: "cancel", label: translate("dialog.cancel") },
        { id: "replace", label: translate("large.replaceAll.ok"), primary: true },
      ],
      "cancel",
    );
    if (answer !== "replace") return;
    await changes.queue(() => saves.replaceAll({ ...search.state.query }, search.state.replacement));
    void search.start();
  }

  function findStep(forward: boolean): void {
    const main = c.main();
    const fromOffset = main ? (forward ? to(main) : from(main)) : 0;
    void search.find(forward, fromOffset);
  }

  function close(): void {
    void search.clear();
    search.state.open = false;
  }

  function searchKey(e: KeyboardEvent): void {
    if (e.key === "Enter") {
      e.preventDefault();
      findStep(!e.shiftKey);
    } else if (e.key === "Escape") {
      e.preventDefault();
      close();
      focusText();
    }
  }

  const searchCount = computed(() => {
    const st = search.state.status;
    if (search.state.error) return search.state.error;
    if (!st) return "";
    if (!st.done) return translate("search.running", { count: formatNumber(st.count) });
    if (search.state.index !== null) return translate("search.position", { index: formatNumber(search.state.index + 1), count: formatNumber(st.count) });
    return plural(st.count, "search.count.one", "search.count.other");
  });

  function toggleList(): void {
    search.state.listOpen = !search.state.listOpen;
    if (search.state.listOpen) void search.loadHits(true);
  }

  function openHit(offset: number, len: number): void {
    void changes.queue(async () => {
      c.setSelections([{ anchor: offset, head: offset + len }], 0);
      await c.placeCaret();
      void search.find(true, offset);
    });
  }

  return { searchInput, replaceInput, openSearch, replaceAll, findStep, close, searchKey, searchCount, toggleList, openHit } as const;
}
