// A server record with only its id and owner set, for tests of rights and pages.
import type { Server } from "../link/stores/servers";

export const testServer = (id: number, ownerUserId: number): Server => ({
  id,
  name: `S${id}`,
  slug: `s${id}`,
  ownerUserId,
  icon: null,
  description: null,
  isPublic: false,
  createdAt: "",
});
