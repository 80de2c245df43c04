// Which of the two pages is shown. No history, no address bar, no view handling.

export type PageId = "connect" | "main";

export interface Router {
  navigate(page: PageId): void;
  getCurrentPage(): PageId;
  onNavigate(listener: (page: PageId) => void): () => void;
}

export function createRouter(initial: PageId = "connect"): Router {
  let current = initial;
  const listeners = new Set<(page: PageId) => void>();
  return {
    navigate(page) {
      if (page === current) return;
      current = page;
      for (const listener of [...listeners]) listener(page);
    },
    getCurrentPage: () => current,
    onNavigate(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
