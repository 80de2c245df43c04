// Every microphone sender of the room carries one thing: the running graph's
// output, or nothing. A sender is taken over the moment it is seen, and
// whatever the media library later puts on it (its capture after a restart, a
// resumed upstream, a new processor) goes out as what the guard carries.
import { createLogger } from "../../base/logger";
import type { MicrophoneSender } from "./audio-room";

const log = createLogger("audioPipeline");

type Replace = (track: MediaStreamTrack | null) => Promise<void>;

export class SenderGuard {
  private carried: MediaStreamTrack | null = null;
  /** Each sender taken over, with its own replaceTrack. */
  private readonly senders = new Map<MicrophoneSender, Replace>();

  /** Takes the sender over and puts what the guard carries on it at once. */
  guard(sender: MicrophoneSender): void {
    if (this.senders.has(sender)) return;
    const replace: Replace = sender.replaceTrack.bind(sender);
    this.senders.set(sender, replace);
    // The library's pause (null) passes; anything else it puts there is replaced.
    sender.replaceTrack = (track) => replace(track === null ? null : this.carried);
    void this.put(replace, this.carried);
  }

  /** Every sender carries this from now on. */
  async carry(track: MediaStreamTrack | null): Promise<void> {
    this.carried = track;
    await Promise.all([...this.senders.values()].map((replace) => this.put(replace, track)));
  }

  /** The room is gone: its senders stay silent, whatever is carried next. */
  release(): void {
    for (const replace of this.senders.values()) void this.put(replace, null);
    this.senders.clear();
    this.carried = null;
  }

  private async put(replace: Replace, track: MediaStreamTrack | null): Promise<void> {
    try {
      await replace(track);
    } catch (e) {
      // A sender of a closed transport: it sends nothing any more.
      log.debug("Failed to replace sender track", e);
    }
  }
}
