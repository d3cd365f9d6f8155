/** Snippets: the conversion of the servers' snippet syntax and the package snippets as completions. */
import { currentSettings } from "../../platform/settings";
import { addCompletionSource } from "../editor";
import type { PackageSnippet } from "./snippets";

export { snippetTemplate } from "./convert";
export type { PackageSnippet } from "./snippets";

// The completions are built by the editor half (`./snippets`), loaded with the editor component;
// the packages' list waits here until then.
type Half = typeof import("./snippets");
let half: Half | null = null;
let latest: readonly PackageSnippet[] = [];
let loading: Promise<Half> | null = null;
const loadHalf = () =>
  (loading ??= import("./snippets").then((m) => {
    half = m;
    m.setPackageSnippets(latest);
    return m;
  }));

/** Replaces every package snippet. */
export function setPackageSnippets(list: readonly PackageSnippet[]): void {
  latest = list;
  half?.setPackageSnippets(list);
}

addCompletionSource(async () => {
  const [m, { documentIdentity }] = await Promise.all([loadHalf(), import("../editor/codemirror")]);
  return (context) => m.snippetResult(context, context.state.facet(documentIdentity).language, currentSettings.value.auto_complete !== false);
});
