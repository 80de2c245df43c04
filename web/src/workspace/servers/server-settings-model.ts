// The server settings apart from any element: the permission table of the role
// editor, the checks of a role's changes, and what the overlay shows.
import type { Role } from "../../link/stores/server-roles";
import type { Server } from "../../link/stores/servers";
import { translate, type TranslationKey } from "../../presentation/i18n";
import { Permission, SERVER_ROLE_PERMISSIONS, stripGlobalOnlyPermissions } from "../moderation/permissions";

export const SAVED_FEEDBACK_MS = 1200;
export const NEW_ROLE = { name: "New role", position: 50, permissions: 0 };

type Flag = keyof typeof Permission;

/** Each permission's translation keys; the view looks them up when it draws. */
export const PERMISSION_GROUPS: {
  group: TranslationKey;
  items: { flag: Flag; label: TranslationKey; description: TranslationKey }[];
}[] = [
  {
    group: "modal.server_settings.perm.group.general",
    items: [
      {
        flag: "READ_MESSAGES",
        label: "modal.server_settings.perm.read_messages.label",
        description: "modal.server_settings.perm.read_messages.desc",
      },
      {
        flag: "SEND_MESSAGES",
        label: "modal.server_settings.perm.send_messages.label",
        description: "modal.server_settings.perm.send_messages.desc",
      },
      {
        flag: "ATTACH_FILES",
        label: "modal.server_settings.perm.attach_files.label",
        description: "modal.server_settings.perm.attach_files.desc",
      },
      {
        flag: "ADD_REACTIONS",
        label: "modal.server_settings.perm.add_reactions.label",
        description: "modal.server_settings.perm.add_reactions.desc",
      },
      {
        flag: "USE_SOUNDBOARD",
        label: "modal.server_settings.perm.use_soundboard.label",
        description: "modal.server_settings.perm.use_soundboard.desc",
      },
    ],
  },
  {
    group: "modal.server_settings.perm.group.voice_video",
    items: [
      {
        flag: "CONNECT_VOICE",
        label: "modal.server_settings.perm.connect_voice.label",
        description: "modal.server_settings.perm.connect_voice.desc",
      },
      {
        flag: "SPEAK_VOICE",
        label: "modal.server_settings.perm.speak_voice.label",
        description: "modal.server_settings.perm.speak_voice.desc",
      },
      {
        flag: "USE_VIDEO",
        label: "modal.server_settings.perm.use_video.label",
        description: "modal.server_settings.perm.use_video.desc",
      },
      {
        flag: "SHARE_SCREEN",
        label: "modal.server_settings.perm.share_screen.label",
        description: "modal.server_settings.perm.share_screen.desc",
      },
    ],
  },
  {
    group: "modal.server_settings.perm.group.moderation",
    items: [
      {
        flag: "MANAGE_MESSAGES",
        label: "modal.server_settings.perm.manage_messages.label",
        description: "modal.server_settings.perm.manage_messages.desc",
      },
      {
        flag: "MUTE_MEMBERS",
        label: "modal.server_settings.perm.mute_members.label",
        description: "modal.server_settings.perm.mute_members.desc",
      },
      {
        flag: "KICK_MEMBERS",
        label: "modal.server_settings.perm.kick_members.label",
        description: "modal.server_settings.perm.kick_members.desc",
      },
      {
        flag: "BAN_MEMBERS",
        label: "modal.server_settings.perm.ban_members.label",
        description: "modal.server_settings.perm.ban_members.desc",
      },
    ],
  },
  {
    group: "modal.server_settings.perm.group.server",
    items: [
      {
        flag: "MANAGE_INVITES",
        label: "modal.server_settings.perm.manage_invites.label",
        description: "modal.server_settings.perm.manage_invites.desc",
      },
      {
        flag: "MANAGE_CHANNELS",
        label: "modal.server_settings.perm.manage_channels.label",
        description: "modal.server_settings.perm.manage_channels.desc",
      },
      {
        flag: "MANAGE_ROLES",
        label: "modal.server_settings.perm.manage_roles.label",
        description: "modal.server_settings.perm.manage_roles.desc",
      },
      {
        flag: "MANAGE_SERVER",
        label: "modal.server_settings.perm.manage_server.label",
        description: "modal.server_settings.perm.manage_server.desc",
      },
      {
        flag: "VIEW_AUDIT_LOG",
        label: "modal.server_settings.perm.view_audit_log.label",
        description: "modal.server_settings.perm.view_audit_log.desc",
      },
    ],
  },
];

// A bit a server role cannot carry here would silently grant or drop rights.
for (const { items } of PERMISSION_GROUPS)
  for (const { flag } of items) {
    const bit = Permission[flag] >>> 0;
    if ((bit & SERVER_ROLE_PERMISSIONS) >>> 0 !== bit)
      throw new Error(
        `ServerSettingsOverlay PERMISSION_GROUPS contains non-per-server bit: ${flag} (0x${bit.toString(16)})`,
      );
  }

/** "New role", else the first free "New role N"; never a name already taken. */
export function nextRoleName(roles: readonly Pick<Role, "name">[]): string {
  const taken = new Set(roles.map((r) => r.name));
  if (!taken.has(NEW_ROLE.name)) return NEW_ROLE.name;
  for (let n = 2; ; n++) if (!taken.has(`${NEW_ROLE.name} ${n}`)) return `${NEW_ROLE.name} ${n}`;
}

export interface RoleChanges {
  name?: string;
  color?: string;
  position?: number;
  permissions?: number;
}

/** The changed fields of a role, or an error text. A default role keeps its name and position. */
export function roleChanges(
  role: Role,
  values: { name: string; color: string; position: string; permissions: number },
): RoleChanges | { error: string } {
  const changes: RoleChanges = {};
  if (!role.isDefault) {
    const name = values.name.trim();
    if (name.length < 1 || name.length > 64) return { error: translate("modal.server_settings.roles.name_invalid") };
    const text = values.position.trim();
    const position = Number(text);
    if (text === "" || !Number.isInteger(position) || position < 0 || position > 99)
      return { error: translate("modal.server_settings.roles.position_invalid") };
    if (name !== role.name) changes.name = name;
    if (position !== role.position) changes.position = position;
  }
  const color = values.color.trim();
  if (color !== (role.color ?? "")) changes.color = color;
  const permissions = stripGlobalOnlyPermissions(values.permissions);
  if (permissions !== role.permissions >>> 0) changes.permissions = permissions;
  return changes;
}

export type SettingsTab = "overview" | "roles";

/** What the overlay shows; the tabs are drawn again from it. */
export class ServerSettingsModel {
  server: Server;
  tab: SettingsTab = "overview";
  selectedRoleId: number | null = null;
  // The roles list is rebuilt when the saved role comes back: its editor keeps showing the save.
  private savedRole: { id: number; until: number } | null = null;

  constructor(server: Server) {
    this.server = { ...server };
  }

  serverSaved(saved: Partial<Server>): void {
    this.server = { ...this.server, ...saved };
  }

  roleSaved(roleId: number, now: number): void {
    this.savedRole = { id: roleId, until: now + SAVED_FEEDBACK_MS };
  }

  roleDeleted(roleId: number): void {
    if (this.selectedRoleId === roleId) this.selectedRoleId = null;
  }

  /** How long the role's editor still shows its save, in ms; 0 when it does not. */
  savedFeedbackLeft(roleId: number, now: number): number {
    return this.savedRole && this.savedRole.id === roleId ? this.savedRole.until - now : 0;
  }
}
