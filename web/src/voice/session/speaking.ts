// Who speaks: the own flag follows the gate with a hold after it closes, and
// remote speakers follow the room's active speakers with the same hold.
import { setLocalSpeaking, setRemoteSpeaking } from "../../link/stores/voice";
import { SPEAKING_HOLD_MS, userIdFromIdentity } from "../audio";

export class Speaking {
  private ownHold: ReturnType<typeof setTimeout> | null = null;
  private readonly remoteHolds = new Map<number, ReturnType<typeof setTimeout>>();
  private lastActive = new Set<number>();

  /** The gate opened or closed; a closing while muted drops the flag at once. */
  gateChanged(open: boolean, muted: boolean): void {
    if (this.ownHold !== null) clearTimeout(this.ownHold);
    this.ownHold = null;
    if (open) setLocalSpeaking(true);
    else if (muted) setLocalSpeaking(false);
    else {
      this.ownHold = setTimeout(() => {
        this.ownHold = null;
        setLocalSpeaking(false);
      }, SPEAKING_HOLD_MS);
    }
  }

  activeSpeakersChanged(channelId: number, identities: readonly string[]): void {
    const next = new Set<number>();
    for (const identity of identities) {
      const id = userIdFromIdentity(identity);
      if (id !== 0) next.add(id);
    }
    for (const id of next) {
      const timer = this.remoteHolds.get(id);
      if (timer !== undefined) {
        clearTimeout(timer);
        this.remoteHolds.delete(id);
      }
      if (!this.lastActive.has(id)) setRemoteSpeaking(channelId, id, true);
    }
    for (const id of this.lastActive) {
      if (next.has(id) || this.remoteHolds.has(id)) continue;
      this.remoteHolds.set(
        id,
        setTimeout(() => {
          this.remoteHolds.delete(id);
          setRemoteSpeaking(channelId, id, false);
        }, SPEAKING_HOLD_MS),
      );
    }
    this.lastActive = next;
  }

  clear(): void {
    if (this.ownHold !== null) clearTimeout(this.ownHold);
    this.ownHold = null;
    for (const timer of this.remoteHolds.values()) clearTimeout(timer);
    this.remoteHolds.clear();
    this.lastActive = new Set();
  }
}
