/**
 * A plain read-only text document: what text tabs hold until the code editor registers
 * its own documents. It keeps the text as opened and never changes it.
 */
import type { OpenedText } from "../../platform/backend";
import type { DocumentFactory, RemoteRef, TabDocument } from "./types";

export class PlainDocument implements TabDocument {
  path: string | null;
  remote: RemoteRef | null;
  name: string;
  language = "plaintext";
  encoding: string;
  bom: boolean;
  lineEnding: string;
  loaded = true;
  readonly: boolean;
  dirty = false;
  missing = false;
  format = { useTabs: false, indentSize: 4 };
  bufferId = null;
  scrollTop = 0;
  scrollLeft = 0;
  readonly content: string;

  constructor(content: string, fields: { path: string | null; remote: RemoteRef | null; name: string; encoding: string; bom: boolean; lineEnding: string; readonly: boolean }) {
    this.content = content;
    this.path = fields.path;
    this.remote = fields.remote;
    this.name = fields.name;
    this.encoding = fields.encoding;
    this.bom = fields.bom;
    this.lineEnding = fields.lineEnding;
    this.readonly = fields.readonly;
  }

  firstLine(limit: number): string {
    const lines = this.content.split("\n", limit);
    return lines.map((l) => l.trim()).find((l) => l !== "") ?? "";
  }

  text(): string {
    return this.content;
  }
}

export const plainDocuments: DocumentFactory = {
  fromReply(reply: OpenedText, where) {
    const name = reply.name || (where.remote?.path ?? where.path ?? "").split(/[\\/]/).pop() || "";
    return new PlainDocument(reply.text ?? "", {
      path: where.path,
      remote: where.remote,
      name,
      encoding: reply.encoding ?? "utf-8",
      bom: reply.bom === true,
      lineEnding: reply.lineEnding ?? "lf",
      // Nothing can be edited in the plain view, so every plain document is read-only.
      readonly: true,
    });
  },
  untitled(text, defaults) {
    return new PlainDocument(text, { path: null, remote: null, name: "", encoding: defaults.encoding, bom: false, lineEnding: defaults.lineEnding, readonly: true });
  },
};
