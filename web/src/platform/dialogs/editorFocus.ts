// Every code editor joins the focus return: its content element takes the keyboard back
// through the editor's own focus, which keeps its caret and its scroll (see `focusesItself`).
import { ViewPlugin } from "@codemirror/view";
import { focusesItself } from "./focusReturn";

export const focusesInPlace = ViewPlugin.define((view) => {
  focusesItself(view.contentDOM, () => view.focus());
  return {};
});
