// The Home overview card's two lines.

export interface QueueCounts {
  /** Scrape jobs of the queue created or active. */
  total: number;
  active: number;
}

/** "– {n} Items", or null for the "No items yet" line. */
export function itemsLine(totalItems: number): string | null {
  return totalItems > 0 ? `– ${totalItems} Items` : null;
}

/** The queue line, absent (null) when nothing is queued or no counts were read yet. */
export function queueLine(counts: QueueCounts | undefined): string | null {
  if (!counts) return null;
  if (counts.active > 0) return "– Scraping";
  if (counts.total > 0) return `– ${counts.total} items queued`;
  return null;
}
