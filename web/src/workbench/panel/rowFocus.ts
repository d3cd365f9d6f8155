/** Moves the focus between a list's focusable rows (`.list-panel__row[tabindex]`) on the arrow, Home and End keys. */
export function moveRowFocus(event: KeyboardEvent): void {
  const keys = ["ArrowDown", "ArrowUp", "Home", "End"];
  if (!keys.includes(event.key) || event.altKey || event.ctrlKey || event.metaKey) return;
  const list = event.currentTarget as HTMLElement;
  const row = (event.target as HTMLElement).closest<HTMLElement>(".list-panel__row[tabindex]");
  if (!row || row !== event.target) return;
  const rows = [...list.querySelectorAll<HTMLElement>(".list-panel__row[tabindex]")];
  const at = rows.indexOf(row);
  const to = event.key === "Home" ? 0 : event.key === "End" ? rows.length - 1 : at + (event.key === "ArrowDown" ? 1 : -1);
  const next = rows[to];
  if (!next || next === row) return;
  event.preventDefault();
  next.focus();
}
