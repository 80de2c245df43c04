// Bearer tokens of signed-in users and the short-lived tokens of a pending second factor.
import { randomBytes } from "node:crypto";

const PARTIAL_TOKEN_LIFETIME_MS = 5 * 60 * 1000;

export class Sessions {
  private tokens = new Map<string, number>();
  private partials = new Map<string, { userId: number; expires: number }>();

  issue(userId: number): string {
    const token = randomBytes(32).toString("hex");
    this.tokens.set(token, userId);
    return token;
  }

  userOf(token: string | undefined | null): number | undefined {
    return token ? this.tokens.get(token) : undefined;
  }

  revoke(token: string): void {
    this.tokens.delete(token);
  }

  revokeUser(userId: number): void {
    for (const [token, owner] of this.tokens) if (owner === userId) this.tokens.delete(token);
  }

  issuePartial(userId: number): string {
    const token = randomBytes(24).toString("hex");
    this.partials.set(token, { userId, expires: Date.now() + PARTIAL_TOKEN_LIFETIME_MS });
    return token;
  }

  /** The user of a live partial token; the token stays usable for another try. */
  partialUser(token: string | undefined): number | undefined {
    const entry = token ? this.partials.get(token) : undefined;
    if (!entry) return undefined;
    if (entry.expires < Date.now()) {
      this.partials.delete(token!);
      return undefined;
    }
    return entry.userId;
  }

  consumePartial(token: string): void {
    this.partials.delete(token);
  }
}

export function bearerOf(header: string | string[] | undefined): string | undefined {
  const value = Array.isArray(header) ? header[0] : header;
  const match = value ? /^Bearer\s+(\S+)$/i.exec(value) : null;
  return match?.[1];
}
