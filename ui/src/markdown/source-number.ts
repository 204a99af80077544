/** A citation's source number: the digits of `doc-id`, else of `id`; none give 0. */
export function sourceNumber(docId: unknown, id: unknown): number {
  for (const value of [docId, id]) {
    const digits = typeof value === "string" || typeof value === "number" ? String(value).replace(/\D/g, "") : "";
    if (digits !== "") return Number.parseInt(digits, 10);
  }
  return 0;
}
