// One item: who posted it, its text (the search snippet or the content), and a footer with
// author, age and relevance. Every field comes from scraped data and is shown as text.
import type { CollectionId, ItemId } from "@/lib/ids";
import { formatDistanceToNow } from "date-fns";
import { memo, type ReactNode } from "react";
import { cn } from "@/lib/cn";
import { postLink } from "@/lib/post-link";
import { HighlightedSnippet } from "./highlighted-snippet";
import { ItemContent } from "./item-content";
import { LazyTooltip } from "./lazy-tooltip";

export interface CardItem {
  id: ItemId;
  content?: string | null;
  content_highlighted?: string | null;
  score?: number | null;
  meta?: Record<string, unknown> | null;
  created_at?: string | null;
  updated_at?: string | null;
  collection_id?: CollectionId | null;
  externalId?: string | null;
}

export interface ItemCardProps {
  item: CardItem;
  author?: boolean;
  date?: boolean;
  score?: boolean;
  username?: boolean;
  href?: string;
  onClick?: () => void;
  className?: string;
}

function metaText(meta: CardItem["meta"], key: string): string | undefined {
  const v = meta?.[key];
  if (typeof v === "string" && v !== "") return v;
  if (typeof v === "number" && Number.isFinite(v)) return String(v);
  return undefined;
}

function knownDate(value: string | undefined | null): Date | undefined {
  if (!value) return undefined;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? undefined : d;
}

/** Rendered only when its tooltip opens: formatting a date for the locale is not free. */
function LocaleTime({ date }: { date: Date }) {
  return <>{date.toLocaleString()}</>;
}

/** The age, with its full time as the tooltip, mounted at the first hover or focus. */
function Age({ date }: { date: Date }) {
  return (
    <LazyTooltip content={<LocaleTime date={date} />}>
      <span data-age="">{formatDistanceToNow(date, { addSuffix: true })}</span>
    </LazyTooltip>
  );
}

export const ItemCard = memo(function ItemCard({
  item,
  author = true,
  date = true,
  score = true,
  username = true,
  href,
  onClick,
  className,
}: ItemCardProps) {
  const meta = item.meta ?? {};
  const user = username ? metaText(meta, "username") : undefined;
  const authorName = author ? metaText(meta, "author") : undefined;
  const when = date ? knownDate(metaText(meta, "createdAt") ?? item.created_at) : undefined;
  const relevance = score && typeof item.score === "number" && item.score > 0 ? item.score : undefined;
  const externalId = metaText(meta, "externalId") ?? (item.externalId || undefined);
  const link = href ?? (externalId !== undefined ? postLink(externalId) : undefined);
  const acts = link !== undefined || onClick !== undefined;

  const body: ReactNode =
    typeof item.content_highlighted === "string" ? (
      <HighlightedSnippet snippet={item.content_highlighted} />
    ) : (
      <ItemContent content={item.content ?? ""} />
    );

  const card = (
    <div
      data-item-id={item.id}
      onClick={onClick}
      className={cn(
        "flex flex-col gap-1 rounded-lg border border-gray-800 bg-gray-950/40 px-3 py-2 text-sm text-gray-100",
        acts && "cursor-pointer transition-colors hover:bg-gray-800/60",
        className,
      )}
    >
      {user !== undefined && <div className="truncate text-xs font-semibold text-gray-300">@{user}:</div>}
      <div className="line-clamp-6 break-words leading-5">{body}</div>
      {(authorName !== undefined || when !== undefined || relevance !== undefined) && (
        <div className="flex flex-wrap items-center gap-1 text-xs text-gray-400">
          {authorName !== undefined && <span className="min-w-0 truncate">{authorName} •</span>}
          {when !== undefined && <Age date={when} />}
          {relevance !== undefined && <span className="ml-auto">Relevance score: {relevance.toFixed(2)}</span>}
        </div>
      )}
    </div>
  );

  if (link === undefined) return card;
  return (
    <a href={link} target="_blank" rel="noopener noreferrer" className="block">
      {card}
    </a>
  );
});
