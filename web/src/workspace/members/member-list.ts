// The member list of the right panel: online, offline and banned sections,
// grouped by role, with the owner's crown.
import { CleanupScope } from "../../base/cleanup";
import { createEl } from "../../base/dom";
import { frameUpdater, type View } from "../../base/view";
import { ownUserId } from "../../link/stores/auth";
import { membersStore, type Member } from "../../link/stores/members";
import { serverRolesStore } from "../../link/stores/server-roles";
import { serversStore } from "../../link/stores/servers";
import { translate } from "../../presentation/i18n";
import { statusColor } from "../badges";
import { groupHeading, groupMembers, type RoleGroup } from "./grouping";
import { closeUserPopup, showUserPopup } from "./user-popup";

export interface MemberListOptions {
  onSendDm?: (userId: number) => void;
  /** Opens moderation for a member at the pointer; absent, a right click does nothing. */
  onModerate?: (member: Member, x: number, y: number, signal: AbortSignal) => void;
}

const SKELETON_WIDTHS = ["medium", "long", "short", "medium", "long"];

export function createMemberList(options: MemberListOptions): View {
  const scope = new CleanupScope();
  const element = createEl("div", { class: "member-list", "data-testid": "member-list" });
  const expanded = { online: true, offline: false, banned: false };

  // Rows are kept by member id and rebuilt only when what they show changed: a
  // presence change redraws one row, not the thousand around it.
  const rows = new Map<number, { key: string; item: HTMLElement; member: { current: Member } }>();
  function row(member: Member, colour: string, ownerId: number | null): HTMLElement {
    const key = `${member.username}\n${member.status}\n${member.banned}\n${colour}\n${ownerId === member.id}`;
    const kept = rows.get(member.id);
    if (kept && kept.key === key) {
      kept.member.current = member;
      return kept.item;
    }
    const holder = { current: member };
    const item = buildRow(holder, colour, ownerId);
    rows.set(member.id, { key, item, member: holder });
    // Same place in the list: swap the row alone, leaving the rest of the list in place.
    if (kept?.item.isConnected) kept.item.replaceWith(item);
    return item;
  }
  // What the list's structure was when last drawn: headings and member order.
  let drawnLayout = "";

  function buildRow(holder: { current: Member }, colour: string, ownerId: number | null): HTMLElement {
    const member = holder.current;
    const item = createEl("div", {
      class: "member-item",
      "data-testid": `member-${member.id}`,
      role: "button",
      tabindex: 0,
    });
    const avatar = createEl("div", { class: "mi-avatar" }, (member.username[0] ?? "?").toUpperCase());
    avatar.style.background = colour;
    const dot = createEl("span", { class: "mi-status", title: member.status, "aria-label": member.status });
    dot.style.background = statusColor(member.status);
    avatar.appendChild(dot);
    const name = createEl("span", { class: "mi-name" }, member.username);
    name.style.color = colour;
    item.append(avatar, name);
    if (ownerId === member.id) {
      const label = translate("members.crown.title");
      item.appendChild(
        createEl(
          "span",
          {
            class: "mi-owner-crown",
            title: label,
            "aria-label": label,
            "data-testid": `member-owner-crown-${member.id}`,
          },
          "👑",
        ),
      );
    }
    item.addEventListener("click", () => showUserPopup(holder.current, item, options.onSendDm));
    item.addEventListener("contextmenu", (e) => {
      if (holder.current.id === ownUserId() || !options.onModerate) return;
      e.preventDefault();
      closeUserPopup();
      options.onModerate(holder.current, e.clientX, e.clientY, scope.signal);
    });
    return item;
  }

  function section(
    key: keyof typeof expanded,
    title: string,
    fill: (body: HTMLElement) => void,
    extra = "",
  ): HTMLElement {
    const box = createEl("div", { class: `mp-section${extra}`, "data-testid": `member-section-${key}` });
    const head = createEl("div", { class: "mp-section-header", role: "button" });
    const arrow = createEl("span", { class: "mp-section-arrow" }, expanded[key] ? "▼" : "▶");
    head.append(arrow, createEl("span", {}, title));
    const body = createEl("div", { class: "mp-section-body" });
    body.style.display = !expanded[key] ? "none" : "";
    fill(body);
    head.addEventListener("click", () => {
      expanded[key] = !expanded[key];
      body.style.display = !expanded[key] ? "none" : "";
      arrow.textContent = expanded[key] ? "▼" : "▶";
    });
    box.append(head, body);
    return box;
  }

  const render = (): void => {
    const members = membersStore.getState().members;
    if (members.size === 0) {
      const skeleton = createEl("div", { class: "skeleton-member-list" });
      for (const width of SKELETON_WIDTHS) {
        const r = createEl("div", { class: "skeleton-member-row" });
        r.append(
          createEl("span", { class: "skeleton-avatar" }),
          createEl("span", { class: `skeleton-line skeleton-line--${width}` }),
        );
        skeleton.appendChild(r);
      }
      element.replaceChildren(skeleton);
      rows.clear();
      drawnLayout = "";
      return;
    }
    const { servers, activeServerId } = serversStore.getState();
    const ownerId = servers.find((s) => s.id === activeServerId)?.ownerUserId ?? null;
    const roleState = serverRolesStore.getState();
    const roles = roleState.serverId === activeServerId ? roleState.roles : [];
    for (const id of rows.keys()) if (!members.has(id)) rows.delete(id);
    const sections = groupMembers(members.values(), roles);
    const layout = [
      sections.total,
      ...[sections.online, sections.offline].map((groups) =>
        groups.map((g) => `${groupHeading(g)}:${g.members.map((m) => m.id).join(",")}`).join("|"),
      ),
      sections.banned.map((m) => m.id).join(","),
    ].join("/");
    if (layout === drawnLayout) {
      for (const group of [...sections.online, ...sections.offline])
        for (const m of group.members) row(m, group.colour, ownerId);
      for (const m of sections.banned) row(m, "var(--text-faint, #6c727a)", ownerId);
      return;
    }
    drawnLayout = layout;
    const fillGroups = (groups: RoleGroup[]) => (body: HTMLElement) => {
      for (const group of groups) {
        body.appendChild(createEl("div", { class: "member-role-group" }, groupHeading(group)));
        for (const m of group.members) body.appendChild(row(m, group.colour, ownerId));
      }
    };
    const children = [
      createEl("div", { class: "mp-total-header" }, translate("members.total", { count: sections.total })),
      section(
        "online",
        translate("members.section.online", { count: sections.onlineCount }),
        fillGroups(sections.online),
      ),
      section(
        "offline",
        translate("members.section.offline", { count: sections.offlineCount }),
        fillGroups(sections.offline),
      ),
    ];
    if (sections.banned.length > 0)
      children.push(
        section(
          "banned",
          translate("members.section.banned", { count: sections.banned.length }),
          (body) => {
            for (const m of sections.banned) body.appendChild(row(m, "var(--text-faint, #6c727a)", ownerId));
          },
          " mp-section--banned",
        ),
      );
    element.replaceChildren(...children);
  };
  const update = frameUpdater(scope, render);

  return {
    mount(container) {
      container.appendChild(element);
      render();
      scope.onStoreChange(membersStore, (s) => s.members, update);
      scope.onStoreChange(serversStore, (s) => s, update);
      scope.onStoreChange(serverRolesStore, (s) => s.roles, update);
    },
    destroy() {
      closeUserPopup();
      scope.destroy();
      element.remove();
    },
  };
}
