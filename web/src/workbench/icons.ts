/**
 * Icons that other features draw: the file icon of the project tree (by name and
 * language) and the symbol icon of the outline. Plain stand-ins until they register theirs.
 */
import { shallowRef, type Component } from "vue";
import { Braces, File, FileText } from "lucide-vue-next";
import { defineComponent, h } from "vue";

/** Properties: `name`, `language`, `untitled`, `size`. */
const PlainFileIcon = defineComponent({
  props: { name: String, language: String, untitled: Boolean, size: { type: Number, default: 16 } },
  setup(props) {
    return () => h(props.untitled ? FileText : File, { size: props.size, class: "file-icon", "aria-hidden": "true" });
  },
});

/** Properties: `kind`, `size`. */
const PlainSymbolIcon = defineComponent({
  props: { kind: [String, Number], size: { type: Number, default: 14 } },
  setup(props) {
    return () => h(Braces, { size: props.size, class: "symbol-icon", "aria-hidden": "true" });
  },
});

export const fileIcon = shallowRef<Component>(PlainFileIcon);
export const symbolIcon = shallowRef<Component>(PlainSymbolIcon);

export function setFileIcon(component: Component): void {
  fileIcon.value = component;
}

export function setSymbolIcon(component: Component): void {
  symbolIcon.value = component;
}
