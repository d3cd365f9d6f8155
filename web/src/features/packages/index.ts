/** Add-on packages: the store that loads them and hands their servers to the language-server client. */
import { afterBootTasks } from "../../workbench";
import { startPackages } from "./store";

export { packageStore, packageHelpers, loadPackages, reloadPackages, applyPackages, checkNode } from "./store";
export { localizedText, versionAtLeast, requirementProblem, fillPlaceholders, mergeOptions } from "./logic";

afterBootTasks.push(startPackages);
