// The client-update check before and after sign-in. Updates are not built yet:
// the check always answers that nothing is available, so no gate is ever shown.
export interface UpdateCheck {
  available: boolean;
  version?: string;
}

export async function checkClientUpdate(_serverUrl: string): Promise<UpdateCheck> {
  return { available: false };
}
