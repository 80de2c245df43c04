// Interface state of the workspace: panels, settings, errors, collapsed categories.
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

let collapsedKey: string | null = null;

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
  { onReset: () => (collapsedKey = null) },
);

const COLLAPSED_PREFIX = "zorvane:collapsed:";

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

export function loadCollapsedCategories(key: string): void {
  collapsedKey = key;
  let names: string[] = [];
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(COLLAPSED_PREFIX + key) ?? "[]");
    if (Array.isArray(parsed) && parsed.every((n) => typeof n === "string")) names = parsed as string[];
  } catch {
    // a corrupt value counts as nothing collapsed and is overwritten by the next toggle
  }
  uiStore.setState((s) => ({ ...s, collapsedCategories: new Set(names) }));
}

export function toggleCategoryCollapsed(name: string): void {
  const next = new Set(uiStore.getState().collapsedCategories);
  if (next.has(name)) next.delete(name);
  else next.add(name);
  uiStore.setState((s) => ({ ...s, collapsedCategories: next }));
  if (collapsedKey === null) return;
  try {
    localStorage.setItem(COLLAPSED_PREFIX + collapsedKey, JSON.stringify([...next]));
  } catch {
    // storage full or unavailable: the state still holds for this run
  }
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
