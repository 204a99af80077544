// Items scraped from the Twitter service carry the post's id; their cards link to the post.
export const TWITTER_URL = "https://twitter.com";

export function postLink(externalId: string, base: string = TWITTER_URL): string {
  return `${base.replace(/\/$/, "")}/username/status/${encodeURIComponent(externalId)}`;
}
