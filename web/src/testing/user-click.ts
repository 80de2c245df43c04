// A click as a user's mouse makes it: the press, the release and the click on one target.
export function userClick(target: Element): void {
  for (const type of ["mousedown", "mouseup", "click"])
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }));
}
