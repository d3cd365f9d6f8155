/** The window's rename request: the dialog shows while it is set. */
import { shallowRef } from "vue";

export interface RenameRequest {
  roots: string[];
  filters: { folderExcludes: string[]; fileExcludes: string[]; showHidden: boolean; useGitignore: boolean };
  path: string;
  line: number;
  col: number;
  open: { path: string; text: string }[];
  choice: string | null;
  packages: string[];
}

export const renameRequest = shallowRef<RenameRequest | null>(null);
