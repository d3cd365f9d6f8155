/** Image files: which names are pictures, their media types, the zoom steps of the preview and the viewer. */
import { shallowRef } from "vue";

const IMAGE = /\.(png|jpe?g|gif|svg|webp|bmp|ico|avif)$/i;

export function isImageFile(path: string): boolean {
  return IMAGE.test(path);
}

/** The media type of an image by its extension. */
export function imageMediaType(path: string): string {
  const ext = (path.split(".").pop() ?? "").toLowerCase();
  if (ext === "svg") return "image/svg+xml";
  if (ext === "jpg") return "image/jpeg";
  if (ext === "ico") return "image/x-icon";
  return `image/${ext}`;
}

/** The folder of a path: everything before its last separator. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i > 0 ? path.slice(0, i) : "/";
}

/** The next (or previous) image of the folder list, wrapping around; none without two images or when the path is not listed. */
export function stepImage(list: readonly string[], current: string, forward: boolean): string | null {
  if (list.length < 2) return null;
  const i = list.findIndex((p) => p.toLowerCase() === current.toLowerCase());
  if (i < 0) return null;
  return list[(i + (forward ? 1 : list.length - 1)) % list.length];
}

/** The preview's zoom after a wheel step: from 1 when fitted, × or ÷ 1.15, between 5 % and 2,000 %. */
export function previewZoom(zoom: number | null, up: boolean): number {
  const z = (zoom ?? 1) * (up ? 1.15 : 1 / 1.15);
  return Math.min(20, Math.max(0.05, z));
}

/** The viewer's zoom after multiplying, kept between min(fit, 0.1) and 8. */
export function viewerZoom(zoom: number, factor: number, fit: number): number {
  return Math.min(8, Math.max(Math.min(fit, 0.1), zoom * factor));
}

/** The zoom that fits a picture in a stage, never above 1. */
export function fitZoom(natural: { width: number; height: number }, stage: { width: number; height: number }): number {
  if (!natural.width || !natural.height) return 1;
  return Math.min(1, stage.width / natural.width, stage.height / natural.height);
}

/** The path the image preview shows, or null. */
export const previewTarget = shallowRef<string | null>(null);
