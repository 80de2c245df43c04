// Every test starts with empty storage and a fresh IndexedDB.
import "fake-indexeddb/auto";
import { afterEach } from "vitest";

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = "";
  document.body.className = "";
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
});
