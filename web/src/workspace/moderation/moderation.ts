// Moderation of a member: kick, ban and unban through the administration API,
// offered by the effective permissions on the active server; role changes on
// the server, and global role changes for platform administrators.
import { showToast } from "../../base/toast";
import { authStore } from "../../link/stores/auth";
import { findGlobalRoleId, globalRolesStore } from "../../link/stores/global-roles";
import { membersStore, type Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { CleanupScope } from "../../base/cleanup";
import { closeShown } from "../../presentation/overlay";
import { translate } from "../../presentation/i18n";
import { openMenu, type MenuItem } from "../../presentation/menu";
import { showConfirmDialog } from "../chrome/confirm";
import { copyIdItem } from "../chrome/context-menu";
import { getEffectivePermissions, hasPermission, isGlobalAdministrator, Permission } from "./permissions";
import { errorText } from "../../base/error-text";

export interface ModerationApi {
  adminKickMember(userId: number): Promise<unknown>;
  adminBanMember(userId: number): Promise<unknown>;
  adminUnbanMember(userId: number): Promise<unknown>;
  changeServerMemberRole(serverId: number, userId: number, roleId: number | null): Promise<unknown>;
  adminChangeRole(userId: number, roleId: number | null): Promise<unknown>;
}

export interface ModerationTarget {
  id: number;
  username: string;
  role: string;
  banned?: boolean;
}

export interface ModerationChoices {
  serverRoles: string[];
  globalRoles: string[];
  currentGlobalRole: string;
  hideRoleSubmenu: boolean;
  hideGlobalRoleSubmenu: boolean;
  hideKick: boolean;
  hideBan: boolean;
  hideUnban: boolean;
  hideModerationSubmenu: boolean;
}

/** What the menu offers for a target, or null when it offers nothing. */
export function moderationChoices(target: ModerationTarget): ModerationChoices | null {
  const user = authStore.getState().user;
  if (!user || target.id === user.id) return null;
  const activeServer = serversStore.getState().activeServerId;
  const bits = getEffectivePermissions();
  const mayChangeRoles = activeServer !== null && hasPermission(bits, Permission.MANAGE_ROLES);
  const mayKick = activeServer !== null && hasPermission(bits, Permission.KICK_MEMBERS);
  const mayBan = activeServer !== null && hasPermission(bits, Permission.BAN_MEMBERS);
  const mayChangeGlobal = isGlobalAdministrator();
  if (!mayChangeRoles && !mayKick && !mayBan && !mayChangeGlobal) return null;
  const banned = target.banned === true;
  const serverRoles = serverRolesStore
    .getState()
    .roles.filter((r) => r.name !== "Owner")
    .map((r) => r.name.toLowerCase());
  const globalRoles = globalRolesStore
    .getState()
    .roles.map((r) => r.name.toLowerCase())
    .filter((n) => n !== "owner");
  const currentGlobalRole = (membersStore.getState().members.get(target.id)?.role ?? target.role).toLowerCase();
  const otherServerRoles = serverRoles.filter((r) => r !== target.role.toLowerCase());
  const otherGlobalRoles = globalRoles.filter((r) => r !== currentGlobalRole);
  return {
    serverRoles: otherServerRoles,
    globalRoles: otherGlobalRoles,
    currentGlobalRole,
    hideRoleSubmenu: banned || !mayChangeRoles || otherServerRoles.length === 0,
    hideGlobalRoleSubmenu: banned || !mayChangeGlobal || otherGlobalRoles.length === 0,
    hideKick: !mayKick || banned,
    hideBan: !mayBan || banned,
    hideUnban: !mayBan || !banned,
    hideModerationSubmenu: !mayBan && (!mayKick || banned),
  };
}

const NOTHING_TO_MODERATE: ModerationChoices = {
  serverRoles: [],
  globalRoles: [],
  currentGlobalRole: "",
  hideRoleSubmenu: true,
  hideGlobalRoleSubmenu: true,
  hideKick: true,
  hideBan: true,
  hideUnban: true,
  hideModerationSubmenu: true,
};

async function act(call: () => Promise<unknown>, done: string, fallback: string): Promise<void> {
  try {
    await call();
    showToast(done, "success");
  } catch (e) {
    showToast(errorText(e, fallback), "error");
  }
}

const MENU_CLASS = "context-menu--member-admin";

/** Closes the menu shown and its submenus, if any. */
export function closeModerationMenus(): void {
  closeShown(MENU_CLASS);
}

/** Opens the menu for `target` at the pointer; its actions go to `client`, the opener's API. */
export function openModerationMenu(
  client: ModerationApi,
  target: ModerationTarget,
  x: number,
  y: number,
  signal?: AbortSignal,
): void {
  // With nothing to moderate the menu may still offer the developer's Copy ID.
  const choices = moderationChoices(target) ?? NOTHING_TO_MODERATE;
  closeModerationMenus();
  const { username } = target;
  const groups: MenuItem[] = [];
  if (!choices.hideGlobalRoleSubmenu)
    groups.push({
      label: translate("mod.change_global_role"),
      testId: "mod-global-role",
      submenu: choices.globalRoles.map((name) => ({
        label: name,
        testId: `mod-global-role-${name}`,
        onClick: () => {
          const id = findGlobalRoleId(name);
          if (id === undefined) showToast(translate("mod.unknown_role", { role: name }), "error");
          else
            void act(
              () => client.adminChangeRole(target.id, id),
              translate("mod.global_role_changed", { name: username, role: name }),
              translate("mod.global_role_failed"),
            );
        },
      })),
    });
  if (!choices.hideRoleSubmenu)
    groups.push({
      label: translate("mod.change_role"),
      testId: "mod-server-role",
      submenu: choices.serverRoles.map((name) => ({
        label: name,
        testId: `mod-server-role-${name}`,
        onClick: () => {
          const active = serversStore.getState().activeServerId;
          const role = serverRolesStore.getState().roles.find((r) => r.name.toLowerCase() === name);
          if (active === null) showToast(translate("mod.no_server"), "error");
          else if (!role) showToast(translate("mod.unknown_role", { role: name }), "error");
          else
            void act(
              () => client.changeServerMemberRole(active, target.id, role.id),
              translate("mod.role_changed", { name: username, role: role.name }),
              translate("mod.role_failed"),
            );
        },
      })),
    });
  const moderation: MenuItem[] = [];
  if (!choices.hideKick)
    moderation.push({
      label: translate("mod.kick"),
      testId: "mod-kick",
      danger: true,
      onClick: () =>
        showConfirmDialog({
          title: translate("mod.kick.title"),
          message: translate("mod.kick.message", { name: username }),
          confirmLabel: translate("mod.kick"),
          danger: true,
          signal,
          onConfirm: () =>
            act(
              () => client.adminKickMember(target.id),
              translate("mod.kicked", { name: username }),
              translate("mod.kick_failed"),
            ),
        }),
    });
  if (!choices.hideBan)
    moderation.push({
      label: translate("mod.ban"),
      testId: "mod-ban",
      danger: true,
      onClick: () =>
        showConfirmDialog({
          title: translate("mod.ban.title"),
          message: translate("mod.ban.message", { name: username }),
          confirmLabel: translate("mod.ban"),
          danger: true,
          signal,
          onConfirm: () =>
            act(
              () => client.adminBanMember(target.id),
              translate("mod.banned", { name: username }),
              translate("mod.ban_failed"),
            ),
        }),
    });
  if (!choices.hideUnban)
    moderation.push({
      label: translate("mod.unban"),
      testId: "mod-unban",
      onClick: () =>
        showConfirmDialog({
          title: translate("mod.unban.title"),
          message: translate("mod.unban.message", { name: username }),
          confirmLabel: translate("mod.unban"),
          signal,
          onConfirm: () =>
            act(
              () => client.adminUnbanMember(target.id),
              translate("mod.unbanned", { name: username }),
              translate("mod.unban_failed"),
            ),
        }),
    });
  if (!choices.hideModerationSubmenu && moderation.length > 0)
    groups.push({ label: translate("mod.moderation"), testId: "mod-moderation", submenu: moderation });
  const items: MenuItem[] =
    groups.length > 0
      ? [{ label: translate("mod.administration"), testId: "mod-administration", submenu: groups }]
      : [];
  const copyId = copyIdItem(target.id, "mod-copy-user-id");
  if (copyId) items.push({ ...copyId, testId: "mod-copy-user-id" });
  if (items.length === 0) return;

  openMenu(new CleanupScope(), { x, y, items, className: MENU_CLASS, alone: MENU_CLASS, signal });
}

export function openMemberModerationMenu(
  client: ModerationApi,
  member: Member,
  x: number,
  y: number,
  signal?: AbortSignal,
): void {
  openModerationMenu(
    client,
    { id: member.id, username: member.username, role: member.role, banned: member.banned },
    x,
    y,
    signal,
  );
}
