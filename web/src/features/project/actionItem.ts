import type { Component } from "vue";

/** An entry of an action list: an icon, a title and a line of description. */
export interface ActionItem {
  icon: Component;
  title: string;
  desc: string;
  disabled?: boolean;
  run(): void;
}
