// A search over records by name and description. The lower-cased texts are made once per record:
// the snapshot's records are replaced when they change, never changed in place.

import { perList } from "./perList";

export interface Described {
  name: string;
  description: string;
}

/** A record's name and description, lower-cased, once per record. */
export const describedSearchTexts = perList((record: Described): [string, string] => [
  record.name.toLowerCase(),
  record.description.toLowerCase(),
]);

/** The query as it is looked for: trimmed and lower-cased. */
export const searchQuery = (query: string) => query.trim().toLowerCase();

/**
 * The test of one query, made once for a whole list rather than once a record: the trimmed,
 * lower-cased query is in the record's name or description; an empty one matches all.
 */
export function describedMatcher(query: string): (record: Described) => boolean {
  const q = searchQuery(query);
  if (q === "") return () => true;
  return (record) => {
    const [name, description] = describedSearchTexts(record);
    return name.includes(q) || description.includes(q);
  };
}
