// Access tokens of the media server: signed JWTs naming one room and one identity.
// The key pair is made at every start unless a caller hands one in.
import { randomBytes } from "node:crypto";
import { AccessToken, TokenVerifier } from "livekit-server-sdk";

export interface MediaKeys {
  apiKey: string;
  apiSecret: string;
}

export function makeKeys(): MediaKeys {
  return { apiKey: `key-${randomBytes(6).toString("hex")}`, apiSecret: randomBytes(32).toString("base64url") };
}

export interface TokenRequest {
  identity: string;
  room: string;
  name?: string;
  /** Seconds, or a text such as "24h". */
  ttl?: number | string;
}

export function mintToken(keys: MediaKeys, request: TokenRequest): Promise<string> {
  const token = new AccessToken(keys.apiKey, keys.apiSecret, {
    identity: request.identity,
    name: request.name ?? request.identity,
    ttl: request.ttl ?? "24h",
  });
  token.addGrant({ roomJoin: true, room: request.room, canPublish: true, canSubscribe: true });
  return token.toJwt();
}

export interface Admission {
  identity: string;
  name: string;
  room: string;
}

/** The admission a token grants, or an error text for a refused one. */
export async function admit(keys: MediaKeys, token: string | null): Promise<Admission | string> {
  if (!token) return "no access token";
  try {
    const claims = await new TokenVerifier(keys.apiKey, keys.apiSecret).verify(token);
    const room = claims.video?.room;
    if (!claims.video?.roomJoin || !room) return "the token grants no room";
    if (!claims.sub) return "the token names no identity";
    return { identity: claims.sub, name: claims.name || claims.sub, room };
  } catch (error) {
    return `invalid token: ${error instanceof Error ? error.message : String(error)}`;
  }
}
