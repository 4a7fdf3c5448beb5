// Small facts about the records the interface keeps, used by several views.

/**
 * Shared with this account by someone else (a note or a notebook).
 * @param {{perm?: string}} item
 */
export const joined = (item) => !!item.perm && item.perm !== 'owner';

/**
 * A view key ("all", "book:{id}", "tag:{title}") as its kind and id.
 * @param {string} key
 */
export function splitKey(key) {
  const colon = key.indexOf(':');
  return colon < 0 ? { kind: key, id: '' } : { kind: key.slice(0, colon), id: key.slice(colon + 1) };
}
