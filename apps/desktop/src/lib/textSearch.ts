// A search over records by name and description. The lower-cased texts are made once per record:
// the snapshot's records are replaced when they change, never changed in place.

import { perList } from "./perList";

export interface Described {
  name: string;
  description: string;
}

/** A record's name and description, lower-cased, once per record. */
export const describedSearchTexts = perList((record: Described) => [
  record.name.toLowerCase(),
  record.description.toLowerCase(),
]);

/** The trimmed, lower-cased query is in the record's name or description; an empty one matches all. */
export function matchesDescribed(query: string, record: Described): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || describedSearchTexts(record).some((text) => text.includes(q));
}
