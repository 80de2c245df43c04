// Rooms of the media server: each participant has a signalling socket, a publisher
// peer connection (the client offers, the server answers) and a subscriber peer
// connection (the server offers the other participants' tracks). RTP from each
// published track is forwarded to every other participant of the room.
import { randomBytes } from "node:crypto";
import {
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  ParticipantUpdate,
  Pong,
  Room as RoomInfo,
  ServerInfo,
  ServerInfo_Edition,
  SessionDescription,
  SignalRequest,
  SignalResponse,
  SignalTarget,
  SpeakerInfo,
  SpeakersChanged,
  TrackInfo,
  TrackPublishedResponse,
  TrackType,
  TrickleRequest,
  type AddTrackRequest,
} from "@livekit/protocol";
import {
  MediaStream,
  MediaStreamTrack,
  RTCPeerConnection,
  useAudioLevelIndication,
  useNACK,
  useOPUS,
  usePLI,
  useSdesRTPStreamId,
  useVP8,
  type RTCRtpTransceiver,
  type RtpPacket,
} from "werift";
import type { WebSocket } from "ws";
import type { Admission } from "./tokens";

export const SERVER_VERSION = "1.9.0";
const AUDIO_LEVEL_URI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
/** A level in -dBov at or under which a packet counts as speech. */
const SPEECH_LEVEL = 50;
/** How long a participant stays speaking after its last loud packet. */
const SPEECH_HOLD_MS = 500;
const SPEAKER_POLL_MS = 200;

const sid = (prefix: string) => `${prefix}_${randomBytes(6).toString("hex")}`;

function peerConnection(): RTCPeerConnection {
  return new RTCPeerConnection({
    iceInterfaceAddresses: { udp4: "127.0.0.1" },
    iceUseIpv6: false,
    iceUseTcp: false,
    // One codec per kind: a forwarded packet keeps the publisher's payload format.
    codecs: { audio: [useOPUS()], video: [useVP8({ rtcpFeedback: [useNACK(), usePLI()] })] },
    headerExtensions: { audio: [useAudioLevelIndication()], video: [useSdesRTPStreamId()] },
  });
}

/** The parts of the engine's ICE transport that carry datagrams (not in its public types). */
interface Datagrams {
  send(data: Buffer, addr: unknown): Promise<void>;
  onData: (data: Buffer, addr: unknown) => void;
}
const guarded = new WeakSet<object>();

/**
 * Drops every datagram of the connection's sockets, both ways, while `cut()` holds:
 * media, RTCP, DTLS and the ICE checks alike, as a path that died under the
 * signalling does.
 */
function guardPath(pc: RTCPeerConnection, cut: () => boolean): void {
  for (const ice of pc.iceTransports) {
    const protocols = (ice.connection as unknown as { protocols?: { transport?: Datagrams }[] }).protocols ?? [];
    for (const { transport } of protocols) {
      if (!transport || guarded.has(transport)) continue;
      guarded.add(transport);
      const send = transport.send.bind(transport);
      const receive = transport.onData;
      transport.send = async (data, addr) => (cut() ? undefined : send(data, addr));
      transport.onData = (data, addr) => {
        if (!cut()) receive(data, addr);
      };
    }
  }
}

async function gathered(pc: RTCPeerConnection): Promise<string> {
  if (pc.iceGatheringState !== "complete") {
    await new Promise<void>((resolve) => {
      const { unSubscribe } = pc.iceGatheringStateChange.subscribe((state) => {
        if (state !== "complete") return;
        unSubscribe();
        resolve();
      });
      if (pc.iceGatheringState === "complete") resolve();
    });
  }
  return pc.localDescription?.sdp ?? "";
}

/** A track one participant publishes. */
interface Published {
  info: TrackInfo;
  cid: string;
  /** The incoming media once the publisher's offer carried it (of a simulcast video, one layer). */
  media: MediaStreamTrack | null;
  transceiver: RTCRtpTransceiver | null;
  /** Last time a packet at speech level arrived. */
  loudAt: number;
  level: number;
}

/** One participant's copy of another's track, on its subscriber connection. */
interface Forward {
  transceiver: RTCRtpTransceiver;
  stop: () => void;
}

export interface ParticipantRecord {
  sid: string;
  identity: string;
  tracks: { sid: string; muted: boolean; packetsIn: number }[];
  packetsOut: number;
  /** The packets of audio tracks sent down to this participant. */
  audioPacketsOut: number;
}

export class Participant {
  readonly sid = sid("PA");
  readonly joinedAt = BigInt(Math.floor(Date.now() / 1000));
  readonly publisher = peerConnection();
  readonly subscriber = peerConnection();
  readonly published = new Map<string, Published>();
  /** By the publishing participant's track sid. */
  readonly forwards = new Map<string, Forward>();
  packetsIn = new Map<string, number>();
  packetsOut = 0;
  audioPacketsOut = 0;
  /** Tracks this participant asked not to receive, as a media server honours it. */
  private readonly declined = new Set<string>();
  speaking = false;
  /** Whether the room's current speakers were sent since the connection came up. */
  heardSpeakers = false;
  private version = 1;
  private offerId = 0;
  private negotiating = false;
  private negotiateAgain = false;
  private closed = false;

  constructor(
    readonly room: MediaRoom,
    readonly admission: Admission,
    private ws: WebSocket,
  ) {
    this.publisher.ontrack = ({ track, transceiver }) => this.onPublishedMedia(track, transceiver);
    this.publisher.onIceCandidate.subscribe((c) => c && this.sendTrickle(c.toJSON(), SignalTarget.PUBLISHER));
    this.subscriber.onIceCandidate.subscribe((c) => c && this.sendTrickle(c.toJSON(), SignalTarget.SUBSCRIBER));
  }

  get identity(): string {
    return this.admission.identity;
  }

  info(state = ParticipantInfo_State.ACTIVE): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.admission.identity,
      name: this.admission.name,
      state,
      joinedAt: this.joinedAt,
      version: this.version,
      isPublisher: this.published.size > 0,
      tracks: [...this.published.values()].filter((t) => t.media).map((t) => t.info),
      permission: new ParticipantPermission({ canPublish: true, canSubscribe: true, canPublishData: true }),
    });
  }

  /** Marks a change others must see; the client drops updates whose version is not newer. */
  bump(): void {
    this.version += 1;
  }

  send(message: SignalResponse["message"]): void {
    if (this.closed || this.ws.readyState !== this.ws.OPEN) return;
    this.ws.send(new SignalResponse({ message }).toBinary());
  }

  /** Asks the client to connect afresh (a new join, its tracks published again), as a draining server does. */
  askToReconnect(): void {
    this.send({ case: "leave", value: reconnectRequest() });
    this.ws.close();
  }

  /** Ends the client's session for good, as a server that removes a participant does. */
  removeFromRoom(): void {
    this.send({
      case: "leave",
      value: new LeaveRequest({
        canReconnect: false,
        action: LeaveRequest_Action.DISCONNECT,
        reason: DisconnectReason.SERVER_SHUTDOWN,
      }),
    });
    // The client ends its socket once it has read the leave. A socket ended at once can reach
    // the library before the leave does, which then takes it for a blip and resumes by itself.
    const timer = setTimeout(() => this.ws.close(), 3000);
    this.ws.once("close", () => clearTimeout(timer));
  }

  join(others: Participant[]): void {
    this.send({
      case: "join",
      value: new JoinResponse({
        room: this.room.info(),
        participant: this.info(),
        otherParticipants: others.map((p) => p.info()),
        serverVersion: SERVER_VERSION,
        serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION }),
        subscriberPrimary: false,
        pingTimeout: 15,
        pingInterval: 5,
      }),
    });
  }

  async handle(request: SignalRequest): Promise<void> {
    const message = request.message;
    switch (message.case) {
      case "offer":
        return this.answerPublisher(message.value);
      case "answer":
        await this.subscriber.setRemoteDescription({ type: "answer", sdp: message.value.sdp });
        this.negotiating = false;
        if (this.negotiateAgain) void this.negotiateSubscriber();
        return;
      case "trickle":
        return this.addCandidate(message.value);
      case "addTrack":
        return this.addTrack(message.value);
      case "mute": {
        const track = this.published.get(message.value.sid);
        if (!track || track.info.muted === message.value.muted) return;
        track.info.muted = message.value.muted;
        this.bump();
        this.room.announce(this);
        return;
      }
      case "leave":
        this.room.leave(this);
        return;
      case "ping":
        this.send({ case: "pong", value: message.value });
        return;
      case "pingReq":
        this.send({
          case: "pongResp",
          value: new Pong({ lastPingTimestamp: message.value.timestamp, timestamp: BigInt(Date.now()) }),
        });
        return;
      case "subscription": {
        const { trackSids, subscribe } = message.value;
        for (const trackSid of trackSids) {
          if (subscribe) {
            this.declined.delete(trackSid);
            const found = this.room.findTrack(trackSid);
            if (found && found.owner !== this) this.subscribe(found.owner, found.track);
          } else {
            this.declined.add(trackSid);
            this.unsubscribe(trackSid);
          }
        }
        return;
      }
      default:
        // Subscription settings, layers, metadata and the like change nothing here.
        return;
    }
  }

  private async answerPublisher(offer: SessionDescription): Promise<void> {
    await this.publisher.setRemoteDescription({ type: "offer", sdp: offer.sdp });
    this.withdrawStopped(offer.sdp);
    await this.publisher.setLocalDescription(await this.publisher.createAnswer());
    const sdp = await gathered(this.publisher);
    guardPath(this.publisher, () => this.room.mediaCut(this.identity));
    this.send({ case: "answer", value: new SessionDescription({ type: "answer", sdp, id: offer.id }) });
  }

  /** An unpublished track's m-line no longer sends: the others stop receiving it. */
  private withdrawStopped(sdp: string): void {
    const sending = new Set<string>();
    for (const section of sdp.split(/\r?\nm=/).slice(1)) {
      const mid = /\r?\na=mid:(\S+)/.exec(section)?.[1];
      const port = Number(section.split(" ")[1]);
      if (mid && port !== 0 && /\r?\na=(sendrecv|sendonly)/.test(section)) sending.add(mid);
    }
    let changed = false;
    for (const [trackSid, track] of this.published) {
      if (!track.media || sending.has(track.info.mid)) continue;
      this.published.delete(trackSid);
      this.room.withdraw(trackSid);
      changed = true;
    }
    if (changed) {
      this.bump();
      this.room.announce(this);
    }
  }

  private async addCandidate(trickle: TrickleRequest): Promise<void> {
    const init = JSON.parse(trickle.candidateInit) as { candidate?: string; sdpMid?: string; sdpMLineIndex?: number };
    if (!init.candidate) return;
    const pc = trickle.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    await pc.addIceCandidate(init).catch(() => undefined);
  }

  private sendTrickle(candidate: unknown, target: SignalTarget): void {
    this.send({ case: "trickle", value: new TrickleRequest({ candidateInit: JSON.stringify(candidate), target }) });
  }

  private addTrack(request: AddTrackRequest): void {
    if (request.type !== TrackType.AUDIO && request.type !== TrackType.VIDEO) return;
    const info = new TrackInfo({
      sid: sid("TR"),
      type: request.type,
      name: request.name,
      source: request.source,
      muted: request.muted,
      width: request.width,
      height: request.height,
      disableDtx: request.disableDtx,
      stereo: request.stereo,
      mimeType: request.type === TrackType.AUDIO ? "audio/opus" : "",
    });
    this.published.set(info.sid, { info, cid: request.cid, media: null, transceiver: null, loudAt: 0, level: 0 });
    this.send({ case: "trackPublished", value: new TrackPublishedResponse({ cid: request.cid, track: info }) });
  }

  private onPublishedMedia(first: MediaStreamTrack, transceiver: RTCRtpTransceiver): void {
    const waiting = [...this.published.values()].filter((t) => !t.media);
    // The client names each track by its own id (the cid) in the offer's msid.
    const remoteId = transceiver.receiver.remoteTrackId;
    const track =
      waiting.find((t) => t.cid === remoteId) ??
      waiting.find((t) => (t.info.type === TrackType.AUDIO ? "audio" : "video") === first.kind);
    if (!track) return;
    // Of a simulcast video only the first layer (the smallest) is forwarded.
    const media = transceiver.receiver.tracks.find((t) => t.rid) ?? first;
    track.media = media;
    track.transceiver = transceiver;
    track.info.mid = transceiver.mid ?? "";
    this.packetsIn.set(track.info.sid, 0);
    media.onReceiveRtp.subscribe((_rtp: RtpPacket, extensions) => {
      this.packetsIn.set(track.info.sid, (this.packetsIn.get(track.info.sid) ?? 0) + 1);
      const indication = extensions?.[AUDIO_LEVEL_URI] as { level?: number } | undefined;

      if (typeof indication?.level !== "number") return;
      track.level = indication.level;
      if (indication.level <= SPEECH_LEVEL) track.loudAt = Date.now();
    });
    this.bump();
    this.room.announce(this);
    this.room.forwardToOthers(this, track);
  }

  /** Starts sending another participant's track down this participant's subscriber connection. */
  subscribe(owner: Participant, track: Published): void {
    if (!track.media || this.forwards.has(track.info.sid) || this.declined.has(track.info.sid) || this.closed) return;
    const out = new MediaStreamTrack({ kind: track.media.kind });
    const transceiver = this.subscriber.addTransceiver(out, {
      direction: "sendonly",
      streams: [new MediaStream({ id: `${owner.sid}|${track.info.sid}` })],
    });
    // The client reads the track's sid from the msid's track id.
    (transceiver.sender as { trackId: string }).trackId = track.info.sid;
    transceiver.sender.streamIds = [`${owner.sid}|${track.info.sid}`];
    const { unSubscribe } = track.media.onReceiveRtp.subscribe((rtp: RtpPacket) => {
      if (track.info.muted) return;
      this.packetsOut += 1;
      if (track.info.type === TrackType.AUDIO) this.audioPacketsOut += 1;
      out.writeRtp(rtp);
    });
    // A subscriber starts mid-stream: its decoder needs a key frame, now and when it asks.
    const keyFrame = () => {
      const ssrc = track.media?.ssrc;
      if (ssrc !== undefined) void track.transceiver?.receiver.sendRtcpPLI(ssrc).catch(() => undefined);
    };
    const { unSubscribe: stopAsking } = transceiver.sender.onPictureLossIndication.subscribe(keyFrame);
    const firstKeyFrame = setTimeout(keyFrame, 300);
    this.forwards.set(track.info.sid, {
      transceiver,
      stop: () => {
        unSubscribe();
        stopAsking();
        clearTimeout(firstKeyFrame);
      },
    });
    void this.negotiateSubscriber();
  }

  unsubscribe(trackSid: string): void {
    const forward = this.forwards.get(trackSid);
    if (!forward) return;
    forward.stop();
    this.forwards.delete(trackSid);
    if (this.closed) return;
    this.subscriber.removeTrack(forward.transceiver.sender);
    void this.negotiateSubscriber();
  }

  private async negotiateSubscriber(): Promise<void> {
    if (this.closed) return;
    if (this.negotiating) {
      this.negotiateAgain = true;
      return;
    }
    this.negotiating = true;
    this.negotiateAgain = false;
    try {
      await this.subscriber.setLocalDescription(await this.subscriber.createOffer());
      const sdp = await gathered(this.subscriber);
      guardPath(this.subscriber, () => this.room.mediaCut(this.identity));
      this.offerId += 1;
      this.send({ case: "offer", value: new SessionDescription({ type: "offer", sdp, id: this.offerId }) });
    } catch {
      this.negotiating = false;
    }
  }

  record(): ParticipantRecord {
    return {
      sid: this.sid,
      identity: this.identity,
      tracks: [...this.published.values()].map((t) => ({
        sid: t.info.sid,
        muted: t.info.muted,
        packetsIn: this.packetsIn.get(t.info.sid) ?? 0,
      })),
      packetsOut: this.packetsOut,
      audioPacketsOut: this.audioPacketsOut,
    };
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const forward of this.forwards.values()) forward.stop();
    this.forwards.clear();
    void this.publisher.close().catch(() => undefined);
    void this.subscriber.close().catch(() => undefined);
    if (this.ws.readyState === this.ws.OPEN || this.ws.readyState === this.ws.CONNECTING) this.ws.close();
  }
}

/** A leave that makes the client connect afresh rather than resume. */
export const reconnectRequest = (): LeaveRequest =>
  new LeaveRequest({
    canReconnect: true,
    action: LeaveRequest_Action.RECONNECT,
    reason: DisconnectReason.STATE_MISMATCH,
  });

export class MediaRoom {
  readonly sid = sid("RM");
  readonly createdAt = BigInt(Math.floor(Date.now() / 1000));
  readonly participants = new Map<string, Participant>();
  private speakerTimer: NodeJS.Timeout | null = null;

  constructor(
    readonly name: string,
    private onEmpty: (room: MediaRoom) => void,
    /** Whether this identity's media path is cut (its signalling stays). */
    readonly mediaCut: (identity: string) => boolean = () => false,
  ) {}

  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      creationTime: this.createdAt,
      numParticipants: this.participants.size,
    });
  }

  enter(admission: Admission, ws: WebSocket): Participant {
    // One connection per identity: a second join replaces the first, as a reconnecting client expects.
    for (const p of this.participants.values()) if (p.identity === admission.identity) this.leave(p);
    const participant = new Participant(this, admission, ws);
    const others = [...this.participants.values()];
    this.participants.set(participant.sid, participant);
    participant.join(others);
    this.announce(participant);
    for (const other of others) for (const track of other.published.values()) participant.subscribe(other, track);
    this.speakerTimer ??= setInterval(() => this.pollSpeakers(), SPEAKER_POLL_MS);
    return participant;
  }

  /**
   * Tells everyone about a participant's new state, the participant too: a client reads
   * in its own account which of its tracks the server holds.
   */
  announce(participant: Participant, state = ParticipantInfo_State.ACTIVE): void {
    const update = new ParticipantUpdate({ participants: [participant.info(state)] });
    for (const p of this.participants.values()) p.send({ case: "update", value: update });
  }

  findTrack(trackSid: string): { owner: Participant; track: Published } | null {
    for (const owner of this.participants.values()) {
      const track = owner.published.get(trackSid);
      if (track) return { owner, track };
    }
    return null;
  }

  withdraw(trackSid: string): void {
    for (const p of this.participants.values()) p.unsubscribe(trackSid);
  }

  forwardToOthers(owner: Participant, track: Published): void {
    for (const other of this.participants.values()) if (other !== owner) other.subscribe(owner, track);
  }

  leave(participant: Participant): void {
    if (this.participants.get(participant.sid) !== participant) return;
    this.participants.delete(participant.sid);
    participant.close();
    participant.bump();
    this.announce(participant, ParticipantInfo_State.DISCONNECTED);
    for (const other of this.participants.values())
      for (const trackSid of participant.published.keys()) other.unsubscribe(trackSid);
    if (this.participants.size === 0) {
      if (this.speakerTimer) clearInterval(this.speakerTimer);
      this.speakerTimer = null;
      this.onEmpty(this);
    }
  }

  private pollSpeakers(): void {
    const now = Date.now();
    const changed: SpeakerInfo[] = [];
    for (const p of this.participants.values()) {
      const voice = [...p.published.values()].find((t) => t.info.type === TrackType.AUDIO && t.media);
      const speaking = !!voice && !voice.info.muted && now - voice.loudAt < SPEECH_HOLD_MS;
      if (speaking === p.speaking) continue;
      p.speaking = speaking;
      const level = voice ? Math.max(0, 1 - voice.level / 127) : 0;
      changed.push(new SpeakerInfo({ sid: p.sid, level: speaking ? level : 0, active: speaking }));
    }
    const everyone = [...this.participants.values()];
    // A participant that has just connected hears who speaks already; the others only the changes.
    const current = everyone
      .filter((p) => p.speaking)
      .map((p) => new SpeakerInfo({ sid: p.sid, level: 0.5, active: true }));
    for (const p of everyone) {
      const fresh = !p.heardSpeakers && p.publisher.connectionState === "connected";
      if (fresh) p.heardSpeakers = true;
      const speakers = fresh ? current : changed;
      if (speakers.length > 0) p.send({ case: "speakersChanged", value: new SpeakersChanged({ speakers }) });
    }
  }

  close(): void {
    if (this.speakerTimer) clearInterval(this.speakerTimer);
    this.speakerTimer = null;
    for (const p of this.participants.values()) p.close();
    this.participants.clear();
  }
}
