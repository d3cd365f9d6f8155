/**
 * What of the compare feature the start needs: a `--diff` launch handled before the feature,
 * which comes after the window shows, is in.
 */
import { seams } from "../../workbench";

const handOver: typeof seams.compareItems = async (left, right) => {
  // The feature puts its own handler in place as it loads.
  await import("./index");
  if (seams.compareItems !== handOver) await seams.compareItems(left, right);
};
seams.compareItems = handOver;
