/**
 * The editor's CodeMirror side for other features' editor halves (the modules their loaders
 * import): only those import this, so the boot holds no CodeMirror.
 */
export { documentIdentity } from "./setup/facets";
