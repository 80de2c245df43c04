// The server settings apart from any element: the permission table of the role
// editor, the checks of a role's changes, and what the overlay shows.
import type { Role } from "../../link/stores/server-roles";
import type { Server } from "../../link/stores/servers";
import { Permission, SERVER_ROLE_PERMISSIONS, stripGlobalOnlyPermissions } from "../moderation/permissions";

export const SAVED_FEEDBACK_MS = 1200;
export const NEW_ROLE = { name: "New role", position: 50, permissions: 0 };

type Flag = keyof typeof Permission;

// Fixed English texts: the role editor is not translated.
export const PERMISSION_GROUPS: { group: string; items: { flag: Flag; label: string; description: string }[] }[] = [
  {
    group: "General",
    items: [
      { flag: "READ_MESSAGES", label: "Read messages", description: "View text/announcement channels." },
      { flag: "SEND_MESSAGES", label: "Send messages", description: "Post in text channels they can read." },
      { flag: "ATTACH_FILES", label: "Attach files", description: "Upload images, audio, video and other files." },
      { flag: "ADD_REACTIONS", label: "Add reactions", description: "Add reactions to others' messages." },
      { flag: "USE_SOUNDBOARD", label: "Use soundboard", description: "Play soundboard clips in voice channels." },
    ],
  },
  {
    group: "Voice & Video",
    items: [
      { flag: "CONNECT_VOICE", label: "Connect to voice", description: "Join voice channels." },
      { flag: "SPEAK_VOICE", label: "Speak in voice", description: "Transmit audio in voice channels." },
      { flag: "USE_VIDEO", label: "Use camera", description: "Stream a webcam in voice channels." },
      { flag: "SHARE_SCREEN", label: "Share screen", description: "Stream the desktop in voice channels." },
    ],
  },
  {
    group: "Moderation",
    items: [
      { flag: "MANAGE_MESSAGES", label: "Manage messages", description: "Pin, unpin, and delete others' messages." },
      { flag: "MUTE_MEMBERS", label: "Mute members", description: "Server-mute members in voice channels." },
      { flag: "KICK_MEMBERS", label: "Kick members", description: "Disconnect members from the server's channels." },
      { flag: "BAN_MEMBERS", label: "Ban members", description: "Permanently remove and block members." },
    ],
  },
  {
    group: "Server",
    items: [
      { flag: "MANAGE_INVITES", label: "Manage invites", description: "Create, view, and revoke server invites." },
      { flag: "MANAGE_CHANNELS", label: "Manage channels", description: "Create, edit, and delete channels." },
      { flag: "MANAGE_ROLES", label: "Manage roles", description: "Create, edit, and assign roles." },
      { flag: "MANAGE_SERVER", label: "Manage server", description: "Edit name, description, public listing, etc." },
      { flag: "VIEW_AUDIT_LOG", label: "View audit log", description: "See moderation history for this server." },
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
    if (name.length < 1 || name.length > 64) return { error: "Name must be 1–64 characters" };
    const text = values.position.trim();
    const position = Number(text);
    if (text === "" || !Number.isInteger(position) || position < 0 || position > 99)
      return { error: "Position must be between 0 and 99" };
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
