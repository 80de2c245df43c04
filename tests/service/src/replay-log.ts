// Each user's sequence numbers and the last frames sent to them, for replay after `last_seq`.
// Kept apart from the sockets so a restarted service carries on with the same numbers.
export const REPLAY_LOG_LIMIT = 1000;

interface LoggedFrame {
  seq: number;
  text: string;
}

export class ReplayLog {
  private seqOf = new Map<number, number>();
  private logOf = new Map<number, LoggedFrame[]>();

  /** Stamps the frame with the user's next sequence number, keeps it, and answers its text. */
  append(userId: number, frame: { type: string; payload: unknown; id: string }): string {
    const seq = this.lastSeq(userId) + 1;
    this.seqOf.set(userId, seq);
    const text = JSON.stringify({ ...frame, seq });
    const log = this.logOf.get(userId) ?? [];
    log.push({ seq, text });
    if (log.length > REPLAY_LOG_LIMIT) log.shift();
    this.logOf.set(userId, log);
    return text;
  }

  /** The kept texts with a sequence number above `lastSeq`, oldest first. */
  after(userId: number, lastSeq: number): string[] {
    return (this.logOf.get(userId) ?? []).filter((logged) => logged.seq > lastSeq).map((logged) => logged.text);
  }

  lastSeq(userId: number): number {
    return this.seqOf.get(userId) ?? 0;
  }
}
