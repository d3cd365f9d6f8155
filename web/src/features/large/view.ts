/**
 * The large-file view for other features' views (the compare view draws two). Apart from the
 * entry, which loads the view only with a large tab, so that the first frame holds none of it.
 */
export { default as LargeView } from "./LargeView.vue";
