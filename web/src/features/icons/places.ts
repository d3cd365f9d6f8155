/** The places popup's request and where it sits in the window. */
import { shallowRef } from "vue";

export interface Place {
  path: string;
  line: number;
  col: number;
  /** The line's text. */
  text: string;
  /** The folder shown under the name. */
  where: string;
}

export interface PlacesRequest {
  /** Anchor in window pixels. */
  x: number;
  y: number;
  title: string;
  places: Place[];
  choose(place: Place): void;
}

/** The window's current request; null while closed. */
export const placesRequest = shallowRef<PlacesRequest | null>(null);

/** Opens the popup with a new request (replacing one that is open). */
export function showPlaces(request: PlacesRequest): void {
  placesRequest.value = { ...request };
}

export function closePlaces(): void {
  placesRequest.value = null;
}

/** Where a measured popup goes: 8 pixels inside the right edge, above the anchor when it would pass the bottom. */
export function placePopup(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  const left = Math.max(8, Math.min(x, windowWidth - width - 8));
  const top = y + height > windowHeight - 8 ? Math.max(8, y - height - 28) : y;
  return { left, top };
}
