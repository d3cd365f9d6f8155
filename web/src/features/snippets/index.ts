/** Snippets: the conversion of the servers' snippet syntax and the package snippets as completions. */
import { currentSettings } from "../../platform/settings";
import { addCompletionSource, documentIdentity } from "../editor";
import { snippetResult } from "./snippets";

export { snippetTemplate } from "./convert";
export { setPackageSnippets, snippetsOf, snippetOption } from "./snippets";
export type { PackageSnippet } from "./snippets";

addCompletionSource((context) =>
  snippetResult(context, context.state.facet(documentIdentity).language, currentSettings.value.auto_complete !== false),
);
