/**
 * The Laravel values load after the window shows; the first editor waits for their parts.
 */
import { editorPartsFrom } from "../editor";

editorPartsFrom(() => import("./index"));
