/** The first letter of every white-space separated word in capitals, the rest as written. */
export function capitaliseWords(text: string): string {
  return text.replace(/(^|\s)(\S)/gu, (_, space: string, first: string) => space + first.toUpperCase());
}

/** What a card shows for a run: its status text, else its state. */
export function runStatusText(run: { state: string; meta: unknown }): string {
  const meta = run.meta;
  const status =
    typeof meta === "object" && meta !== null && !Array.isArray(meta)
      ? (meta as Record<string, unknown>).status
      : undefined;
  return capitaliseWords(typeof status === "string" && status !== "" ? status : run.state);
}
