/**
 * The tab kinds: how a feature shows, saves, closes and opens the tabs of its kind. The
 * workbench owns the tabs and their groups; it knows each kind only through this table.
 */
import type { Component } from "vue";
import type { OpenedText } from "../../platform/backend";
import type { DocumentFactory, EditorGroup, Tab, TabKindName } from "./types";

/**
 * How a kind's view is mounted in a group's pane:
 * - "group": one view per pane for the pane's life, shown while the active tab is of this
 *   kind and given that tab (the text editor: one editor per group, documents swapped in);
 * - "tab": one view for the active tab, made again when another tab of the kind becomes active;
 * - "keep": one view per tab of the group, each kept mounted and shown only while active.
 */
export type MountMode = "group" | "tab" | "keep";

/** Properties every kind's view receives. */
export interface TabViewProps {
  tab: Tab | null;
  group: EditorGroup;
  groupIndex: number;
  /** Whether the pane's group is the active group. */
  active: boolean;
}

export interface TabKind {
  kind: TabKindName;
  view: Component;
  mount: MountMode;
  /** Saves the tab; true when saved. Absent: the tab cannot be saved. */
  save?(tab: Tab): Promise<boolean>;
  /** Whether closing needs the unsaved-changes question (default: the tab is dirty). */
  needsQuestion?(tab: Tab): boolean;
  /** Cleans up after the tab left its group (a session to close, a buffer to drop). */
  closed?(tab: Tab, how: { discard: boolean }): void | Promise<void>;
  /** The status-bar items shown while a tab of this kind is active. */
  status?: Component;
}

const kinds = new Map<TabKindName, TabKind>();
/** What stands in for a kind until its feature registers it (text tabs: a plain read-only view). */
const fallbacks = new Map<TabKindName, TabKind>();
const kindListeners: (() => void)[] = [];

/** Registers (or replaces) a tab kind. */
export function registerTabKind(kind: TabKind): void {
  kinds.set(kind.kind, kind);
  for (const listener of kindListeners) listener();
}

/** The registered kind, else the stand-in. */
export function tabKind(kind: TabKindName): TabKind | undefined {
  return kinds.get(kind) ?? fallbacks.get(kind);
}

/** Whether a feature registered the kind (not just its stand-in). */
export function hasTabKind(kind: TabKindName): boolean {
  return kinds.has(kind);
}

export function registerFallbackTabKind(kind: TabKind): void {
  fallbacks.set(kind.kind, kind);
}

export function onTabKindsChanged(listener: () => void): void {
  kindListeners.push(listener);
}

let documents: DocumentFactory | null = null;
let fallbackDocuments: DocumentFactory | null = null;
let imageViewer: ((path: string) => void) | null = null;

/** The editor's documents; replaces the plain stand-in. */
export function setDocumentFactory(factory: DocumentFactory): void {
  documents = factory;
  for (const listener of kindListeners) listener();
}

/** The editor's documents when registered, else null. */
export function documentFactoryOrNull(): DocumentFactory | null {
  return documents;
}

export function setFallbackDocuments(factory: DocumentFactory): void {
  fallbackDocuments = factory;
}

/** The editor's documents, else the stand-in. */
export function documentFactory(): DocumentFactory {
  const factory = documents ?? fallbackDocuments;
  if (!factory) throw new Error("no document factory");
  return factory;
}

/** The image viewer overlay: image files show there instead of in a tab. */
export function setImageViewer(show: ((path: string) => void) | null): void {
  imageViewer = show;
}

export function getImageViewer(): ((path: string) => void) | null {
  return imageViewer;
}

/** What the workbench asks of the SSH connections; the connections feature supplies it. */
export interface RemoteConnections {
  /** The connection's record, or null when unknown. */
  record(
    id: string,
  ): { name?: string; host?: string; color?: string; readOnly?: boolean; agent?: boolean; remotePath?: string; persist?: string } | null;
  isLive(id: string): boolean;
  /** Connects on demand; false when that failed (the feature reports why). */
  connect(id: string): Promise<boolean>;
  /** The saved connections' ids (menus that offer every server). */
  list?(): string[];
  /** Calls the listener whenever the set of live connections changes; answers what stops it. */
  onLiveChange?(listener: () => void): () => void;
  /** Adds a test of whether a connection is still in use (the tests of every part are ORed). */
  registerInUse?(test: (id: string) => boolean): void;
}

let connections: RemoteConnections | null = null;

export function setRemoteConnections(provider: RemoteConnections | null): void {
  connections = provider;
}

export function remoteConnections(): RemoteConnections | null {
  return connections;
}

export type { OpenedText };
