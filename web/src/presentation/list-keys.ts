// Moving through a list of results by keyboard, as the search and the quick
// switcher do: the arrows step through the rows and wrap at the ends.

/** The row ArrowDown or ArrowUp moves the selection to; null for another key or an empty list. */
export function movedSelection(key: string, selected: number, count: number): number | null {
  if (count <= 0 || (key !== "ArrowDown" && key !== "ArrowUp")) return null;
  return (selected + (key === "ArrowDown" ? 1 : count - 1)) % count;
}
