/** The outline's symbol icon: one shape and colour per symbol kind, from the theme's token colours. */
import { defineComponent, h } from "vue";
import type { Component } from "vue";
import { Box, Braces, Hash, Heading, LayoutTemplate, ListOrdered, Paintbrush, Shapes, SquareFunction, Table, Variable, Wrench } from "lucide-vue-next";

const SHAPES: Record<string, [Component, string]> = {
  class: [Box, "--token-keyword"],
  interface: [Shapes, "--token-keyword"],
  enum: [ListOrdered, "--token-keyword"],
  method: [SquareFunction, "--token-function"],
  function: [SquareFunction, "--token-function"],
  property: [Wrench, "--token-property"],
  constant: [Hash, "--token-constant"],
  variable: [Variable, "--token-variable"],
  heading: [Heading, "--token-keyword"],
  rule: [Paintbrush, "--token-tag"],
  table: [Table, "--token-string"],
  section: [LayoutTemplate, "--token-tag"],
};

/** Properties: `kind` (an outline kind word), `size`. */
export const SymbolIcon = defineComponent({
  props: { kind: [String, Number], size: { type: Number, default: 14 } },
  setup(props) {
    return () => {
      const [shape, color] = SHAPES[String(props.kind)] ?? [Braces, "--ui-text-muted"];
      return h(shape, { size: props.size, class: `symbol-icon symbol-icon--${props.kind}`, style: { color: `var(${color})` }, "aria-hidden": "true" });
    };
  },
});
