// Interface state of the workspace: panels, settings, errors, collapsed categories.
import { accountKey, readAccountJson, writeAccountJson } from "../../base/account-storage";
import { createStore } from "../../base/store";

export type SidebarMode = "channels" | "dms";

export interface UiState {
  memberListVisible: boolean;
  settingsOpen: boolean;
  theme: string;
  transientError: string | null;
  collapsedCategories: ReadonlySet<string>;
  sidebarMode: SidebarMode;
  activeDmUserId: number | null;
}

// Whether the signed-in account's collapsed categories were read: nothing is written before.
let collapsedLoaded = false;

export const uiStore = createStore<UiState>(
  {
    memberListVisible: true,
    settingsOpen: false,
    theme: "neon-glow",
    transientError: null,
    collapsedCategories: new Set(),
    sidebarMode: "channels",
    activeDmUserId: null,
  },
  { onReset: () => (collapsedLoaded = false) },
);

// The account's own (account-storage.ts): two hosts of one service name, or two
// accounts of one host, each have theirs.
const COLLAPSED = "collapsed";

export function toggleMemberList(): void {
  uiStore.setState((s) => ({ ...s, memberListVisible: !s.memberListVisible }));
}

export function setMemberListVisible(memberListVisible: boolean): void {
  uiStore.setState((s) => (s.memberListVisible === memberListVisible ? s : { ...s, memberListVisible }));
}

export function openSettings(): void {
  uiStore.setState((s) => (s.settingsOpen ? s : { ...s, settingsOpen: true }));
}

export function closeSettings(): void {
  uiStore.setState((s) => (s.settingsOpen ? { ...s, settingsOpen: false } : s));
}

export function setUiTheme(theme: string): void {
  uiStore.setState((s) => (s.theme === theme ? s : { ...s, theme }));
}

export function setTransientError(transientError: string | null): void {
  uiStore.setState((s) => (s.transientError === transientError ? s : { ...s, transientError }));
}

/** Reads the signed-in account's collapsed categories; nothing is kept while nobody is signed in. */
export function loadCollapsedCategories(): void {
  const parsed = readAccountJson(COLLAPSED);
  // A corrupt value counts as nothing collapsed and is overwritten by the next toggle.
  const names = Array.isArray(parsed) && parsed.every((n) => typeof n === "string") ? (parsed as string[]) : [];
  collapsedLoaded = accountKey(COLLAPSED) !== null;
  uiStore.setState((s) => ({ ...s, collapsedCategories: new Set(names) }));
}

/** Forgets the collapsed categories of the account that signed out. */
export function forgetCollapsedCategories(): void {
  collapsedLoaded = false;
  uiStore.setState((s) => (s.collapsedCategories.size === 0 ? s : { ...s, collapsedCategories: new Set() }));
}

export function toggleCategoryCollapsed(name: string): void {
  const next = new Set(uiStore.getState().collapsedCategories);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  uiStore.setState((s) => ({ ...s, collapsedCategories: next }));
  // A refused write leaves the state standing for this run.
  if (collapsedLoaded) writeAccountJson(COLLAPSED, [...next]);
}

export function selectCategoryCollapsed(name: string): boolean {
  return uiStore.getState().collapsedCategories.has(name);
}

export function setSidebarMode(mode: SidebarMode): void {
  uiStore.setState((s) => ({ ...s, sidebarMode: mode, activeDmUserId: mode === "channels" ? null : s.activeDmUserId }));
}

export function setActiveDmUser(activeDmUserId: number | null): void {
  uiStore.setState((s) => (s.activeDmUserId === activeDmUserId ? s : { ...s, activeDmUserId }));
}
