/**
 * File icons, symbol-kind icons and the places popup: the icon of every list of files (the
 * tree, the palette, the find views, the tab bar), of outline symbols, and the one floating
 * list of code places of the window.
 */
import { registerLazyOverlay, setFileIcon, setSymbolIcon } from "../../workbench";
import FileIcon from "./FileIcon.vue";
import { placesRequest } from "./places";
import SymbolIcon from "./SymbolIcon.vue";

setFileIcon(FileIcon);
setSymbolIcon(SymbolIcon);
registerLazyOverlay(() => import("./PlacesPopup.vue"), () => placesRequest.value !== null);

export { FileIcon, SymbolIcon };
export { chooseIcon } from "./choose";
export type { IconChoice, IconQuery } from "./choose";
export { showPlaces, closePlaces, placesRequest } from "./places";
export type { Place, PlacesRequest } from "./places";
