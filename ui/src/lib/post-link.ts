// Items scraped from the Twitter service carry the post's id; their cards link to the post.
import { TWITTER_URL } from "@/config/endpoints";

export { TWITTER_URL };

export function postLink(externalId: string, base: string = TWITTER_URL): string {
  return `${base.replace(/\/$/, "")}/username/status/${encodeURIComponent(externalId)}`;
}
