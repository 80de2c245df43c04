import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { clearToastHandler, setToastHandler } from "../../base/toast";
import { setChannels, type Channel } from "../../link/stores/channels";
import { setActiveServer, setServers } from "../../link/stores/servers";
import { createChannelFlows, type ChannelFlowsApi } from "./channel-flows";
import { channelTypesFor } from "./channel-modals";

const toasts: string[] = [];
beforeEach(() => {
  toasts.length = 0;
  setToastHandler({ show: (t) => void toasts.push(t) });
});
afterEach(() => clearToastHandler());

const channel = (id: number, type: string, audio_bitrate = 0): Channel => ({
  id,
  name: `c${id}`,
  type,
  category: "Text",
  position: 0,
  unreadCount: 0,
  lastMessageId: null,
  lastReadMessageId: 0,
  audio_bitrate,
  serverId: 4,
});

function recordingApi(refuse = new Set<number>()): { api: ChannelFlowsApi; calls: unknown[][] } {
  const calls: unknown[][] = [];
  const api: ChannelFlowsApi = {
    createServerChannel: async (...args) => void calls.push(["create", ...args]),
    updateServerChannel: async (serverId, channelId, changes) => {
      calls.push(["update", serverId, channelId, changes]);
      if (refuse.has(channelId)) throw new Error("Missing permission");
    },
    deleteServerChannel: async (...args) => void calls.push(["delete", ...args]),
  };
  return { api, calls };
}

const $ = <T extends HTMLElement>(testId: string) => document.querySelector<T>(`[data-testid="${testId}"]`);
const settle = () => new Promise((r) => setTimeout(r, 0));

function signedInto(serverId: number): void {
  setServers([
    {
      id: serverId,
      name: "S",
      slug: "s",
      ownerUserId: 1,
      icon: null,
      description: null,
      isPublic: false,
      createdAt: "",
    },
  ]);
  setActiveServer(serverId);
}

describe("channel flows", () => {
  it.each([
    ["Voice Channels", ["voice"]],
    ["VOICE", ["voice"]],
    ["Text", ["text", "announcement"]],
  ])("a category %j offers %j", (category, types) => {
    expect(channelTypesFor(category)).toEqual(types);
  });

  it("refuses an empty name, creates in the active server, and keeps one modal at a time", async () => {
    signedInto(4);
    const { api, calls } = recordingApi();
    const flows = createChannelFlows(api);
    flows.onCreateChannel("Voice Channels");
    flows.onCreateChannel("Text");
    expect(document.querySelectorAll('[data-testid="create-channel-modal"]')).toHaveLength(1);
    const name = $<HTMLInputElement>("channel-name-input")!;
    expect(name.placeholder).toBe("lounge");
    name.value = "   ";
    $("channel-create-submit")!.click();
    expect($("channel-create-error")!.textContent).toBe("Channel name is required");
    expect(name.classList.contains("error")).toBe(true);
    expect(calls).toEqual([]);
    name.value = " hangout ";
    $("channel-create-submit")!.click();
    await settle();
    expect(calls).toEqual([["create", 4, { name: "hangout", type: "voice", category: "Voice Channels" }]]);
    expect($("create-channel-modal")).toBeNull();
    flows.destroy();
  });

  it.each([
    ["a text channel sends only the name", channel(7, "text"), null, { name: "renamed" }],
    [
      "a voice channel sends the chosen bitrate",
      channel(8, "voice", 96000),
      "256000",
      { name: "renamed", audio_bitrate: 256000 },
    ],
  ])("editing %s", async (_n, edited, bitrate, sent) => {
    setChannels([{ ...edited, server_id: 4 } as never]);
    const { api, calls } = recordingApi();
    const flows = createChannelFlows(api);
    flows.onEditChannel(edited);
    const name = $<HTMLInputElement>("edit-channel-name-input")!;
    expect(name.value).toBe(edited.name);
    const select = $<HTMLSelectElement>("edit-channel-bitrate-select");
    if (bitrate) {
      expect(select!.value).toBe(String(edited.audio_bitrate));
      select!.value = bitrate;
    } else expect(select).toBeNull();
    name.value = "renamed ";
    $("edit-channel-submit")!.click();
    await settle();
    expect(calls).toEqual([["update", 4, edited.id, sent]]);
    flows.destroy();
  });

  it("keeps the delete modal open with the refusal and the button back, and toasts it", async () => {
    const { api } = recordingApi();
    api.deleteServerChannel = async () => {
      throw new Error("Missing permission");
    };
    const flows = createChannelFlows(api);
    signedInto(4);
    flows.onDeleteChannel(channel(9, "text"));
    expect($("delete-channel-modal")!.textContent).toContain("#c9");
    const confirm = $<HTMLButtonElement>("delete-channel-confirm")!;
    confirm.click();
    expect([confirm.disabled, confirm.textContent]).toEqual([true, "Deleting..."]);
    await settle();
    expect([confirm.disabled, confirm.textContent]).toEqual([false, "Delete Channel"]);
    expect($("delete-channel-error")!.textContent).toBe("Missing permission");
    expect(toasts).toEqual(["Missing permission"]);
    flows.destroy();
    expect($("delete-channel-modal")).toBeNull();
  });

  it("answers a reorder with the moves the service refused, and toasts a refusal", async () => {
    signedInto(4);
    setChannels([channel(1, "text"), channel(2, "text")].map((c) => ({ ...c, server_id: 4 }) as never));
    const { api, calls } = recordingApi(new Set([2]));
    const flows = createChannelFlows(api);
    const moves = [
      { channelId: 1, newPosition: 1 },
      { channelId: 2, newPosition: 0 },
    ];
    await expect(flows.onReorderChannel(moves)).resolves.toEqual([{ channelId: 2, newPosition: 0 }]);
    expect(calls).toEqual([
      ["update", 4, 1, { position: 1 }],
      ["update", 4, 2, { position: 0 }],
    ]);
    expect(toasts).toEqual(["Missing permission"]);
    await expect(flows.onReorderChannel([{ channelId: 1, newPosition: 0 }])).resolves.toEqual([]);
    expect(toasts).toHaveLength(1);
  });
});
