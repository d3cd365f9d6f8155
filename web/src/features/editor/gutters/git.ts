/**
 * The Git change gutter: lines added, changed or removed since the last commit, from the
 * file's head text and the line hunks between it and the editor's text.
 */
import { RangeSet, StateEffect, StateField } from "@codemirror/state";
import type { Extension, Text } from "@codemirror/state";
import { EditorView, GutterMarker, ViewPlugin, gutter } from "@codemirror/view";
import type { ViewUpdate } from "@codemirror/view";
import { backend } from "../../../platform/backend";
import { currentSettings } from "../../../platform/settings";
import { documentIdentity, editorHooks, sshPath } from "../setup/facets";

export type GitMark = "added" | "modified" | "deleted";

/** A hunk as `diff_hunks` answers it: [old start, old count, new start (from 0), new count]. */
export type Hunk = readonly [number, number, number, number];

/** The marked lines (from 1) of a text of `lines` lines for a list of hunks. */
export function gitMarks(hunks: readonly Hunk[], lines: number): Map<number, GitMark> {
  const out = new Map<number, GitMark>();
  for (const h of hunks) {
    const [, removed, start, count] = h;
    if (count === 0) {
      const line = start >= lines ? start : Math.min(lines, Math.max(1, start + 1));
      if (!out.has(line)) out.set(line, "deleted");
      continue;
    }
    const kind: GitMark = removed === 0 ? "added" : "modified";
    for (let l = start + 1; l <= Math.min(lines, start + count); l++) out.set(l, kind);
  }
  return out;
}

class GitMarker extends GutterMarker {
  constructor(readonly kind: GitMark) {
    super();
  }
  override eq(other: GutterMarker) {
    return other instanceof GitMarker && other.kind === this.kind;
  }
  override toDOM() {
    const e = document.createElement("span");
    e.className = `cm-git cm-git--${this.kind} cm-git-${this.kind}`;
    return e;
  }
}
const MARKERS: Record<GitMark, GitMarker> = {
  added: new GitMarker("added"),
  modified: new GitMarker("modified"),
  deleted: new GitMarker("deleted"),
};

const setMarks = StateEffect.define<RangeSet<GutterMarker>>();

const marksField = StateField.define<RangeSet<GutterMarker>>({
  create: () => RangeSet.empty,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setMarks)) return e.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
});

function marksToSet(doc: Text, marks: Map<number, GitMark>): RangeSet<GutterMarker> {
  const ranges = [...marks].filter(([line]) => line >= 1 && line <= doc.lines).sort((a, b) => a[0] - b[0]);
  return RangeSet.of(ranges.map(([line, kind]) => MARKERS[kind].range(doc.line(line).from)));
}

// Head texts by path, shared by every editor of the window until the next refresh.
const headTexts = new Map<string, Promise<string | null>>();
const plugins = new Set<GitPlugin>();

/** Forgets every head text and recomputes the marks of every editor 50 ms later. */
export function refreshGitMarkers(): void {
  headTexts.clear();
  for (const p of plugins) p.schedule(50);
}

function headText(key: string, ask: () => Promise<unknown>): Promise<string | null> {
  let p = headTexts.get(key);
  if (!p) {
    p = ask().then(
      (t) => (typeof t === "string" ? t : null),
      () => null,
    );
    headTexts.set(key, p);
  }
  return p;
}

const MAX_CHARS = 4_000_000;

class GitPlugin {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private round = 0;

  constructor(private view: EditorView) {
    plugins.add(this);
    this.schedule(400);
  }

  update(u: ViewUpdate) {
    if (u.docChanged) this.schedule(500);
    else if (u.startState.facet(documentIdentity) !== u.state.facet(documentIdentity)) this.schedule(50);
  }

  destroy() {
    plugins.delete(this);
    if (this.timer) clearTimeout(this.timer);
    this.round++;
  }

  schedule(ms: number) {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.compute();
    }, ms);
  }

  private clear() {
    if (this.view.state.field(marksField).size) this.view.dispatch({ effects: setMarks.of(RangeSet.empty) });
  }

  private async compute() {
    const round = ++this.round;
    const state = this.view.state;
    const id = state.facet(documentIdentity);
    if ((!id.path && !id.remote) || currentSettings.value.git_status === false || state.doc.length > MAX_CHARS) {
      this.clear();
      return;
    }
    let head: string | null = null;
    if (id.remote) {
      const { connection, path } = id.remote;
      if (editorHooks.connectionLive(connection)) head = await headText(sshPath(connection, path), () => backend.sshGitHeadText(connection, path));
    } else if (id.path) {
      const path = id.path;
      head = await headText(path, () => backend.gitHeadText(path));
    }
    if (round !== this.round) return;
    if (head === null) {
      this.clear();
      return;
    }
    const doc = this.view.state.doc;
    let hunks: unknown;
    try {
      hunks = await backend.diffHunks(head, doc.toString(), null);
    } catch {
      return;
    }
    if (round !== this.round || this.view.state.doc !== doc || !Array.isArray(hunks)) return;
    this.view.dispatch({ effects: setMarks.of(marksToSet(doc, gitMarks(hunks as Hunk[], doc.lines))) });
  }
}

const gitPlugin = ViewPlugin.fromClass(GitPlugin);

/** The marks' state and the plugin that keeps them current (kept when the gutter is hidden). */
export function gitMarksState(): Extension {
  return [marksField, gitPlugin];
}

/** The gutter that shows the marks. */
export function gitGutter(): Extension {
  return gutter({
    class: "cm-git-gutter",
    markers: (view) => view.state.field(marksField, false) ?? RangeSet.empty,
  });
}
