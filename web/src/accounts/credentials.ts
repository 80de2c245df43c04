// The saved sign-in of a service host, kept by the native credential store in the
// desktop's secret store. These wrappers never throw: a failure is logged and
// reads as "nothing saved".
import { invoke, isShellAvailable } from "../shell/core";
import { createLogger } from "../base/logger";
import { errorText } from "../base/error-text";

const log = createLogger("credentials");

export interface Credential {
  username: string;
  token: string;
  password?: string;
}

export async function saveCredential(
  host: string,
  username: string,
  token: string,
  password?: string,
): Promise<boolean> {
  if (!isShellAvailable()) {
    log.warn("Shell interfaces unavailable; credential not saved", { host });
    return false;
  }
  try {
    await invoke("save_credential", { host, username, token, password: password ?? null });
    return true;
  } catch (error) {
    log.error("Failed to save credential", { host, error: errorText(error) });
    return false;
  }
}

export async function loadCredential(host: string): Promise<Credential | null> {
  if (!isShellAvailable()) return null;
  let answer: unknown;
  try {
    answer = await invoke("load_credential", { host });
  } catch (error) {
    log.error("Failed to load credential", { host, error: errorText(error) });
    return null;
  }
  if (answer === null || typeof answer !== "object") return null;
  const { username, token, password } = answer as Record<string, unknown>;
  if (typeof username !== "string" || typeof token !== "string") return null;
  const credential: Credential = { username, token };
  if (typeof password === "string") credential.password = password;
  return credential;
}

export async function deleteCredential(host: string): Promise<boolean> {
  if (!isShellAvailable()) return false;
  try {
    await invoke("delete_credential", { host });
    return true;
  } catch (error) {
    log.error("Failed to delete credential", { host, error: errorText(error) });
    return false;
  }
}
