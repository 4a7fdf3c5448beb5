// Record types shared by the interface's modules. Types only: nothing runs here.
// Note Station records keep the NAS's own field names.

/**
 * A saved sign-in as the interface keeps it. Two accounts are the same when
 * `url` and `user` are equal.
 * @typedef {object} Account
 * @property {string} url       NAS address or QuickConnect ID as typed; "local" and "demo" for the built-in ones
 * @property {string} user
 * @property {boolean} insecure  trust the NAS's own certificate
 * @property {string} [pin]      the trusted certificate's public key, "sha256//{base64}"; kept by the native side
 * @property {boolean} [local]   the "This device" account
 */

/**
 * One attachment of a note, keyed by its file id in the note's `attachment` map.
 * @typedef {object} Attachment
 * @property {string} name
 * @property {string} [type]   "image" for photos
 * @property {number} [size]   bytes
 * @property {string} [ref]    set for photos placed in the text
 * @property {string} [color]  display colour (demo only)
 */

/**
 * Sharing state of a note.
 * @typedef {object} Acl
 * @property {boolean} [enabled]
 * @property {{perm: string}} [public]
 * @property {Record<string, {name: string, perm: string}>} [dsm_user]
 * @property {Record<string, {name: string, perm: string}>} [dsm_group]
 */

/**
 * A note as the list holds it; `content` is present once it was fetched.
 * @typedef {object} Note
 * @property {string} object_id
 * @property {string} [title]
 * @property {string} [brief]
 * @property {string} [content]
 * @property {string} [parent_id]
 * @property {number} [ctime]
 * @property {number} [mtime]
 * @property {string} [ver]
 * @property {boolean} [encrypt]
 * @property {boolean} [recycle]
 * @property {string} [perm]       "owner", "rw" or "ro"
 * @property {{display_name?: string}} [owner]
 * @property {Acl} [acl]
 * @property {Record<string, Attachment>} [attachment]
 * @property {string[]} [tag]
 * @property {boolean} [pending]   made here, not on the NAS yet
 */

/**
 * The open note: the record plus what the editor keeps about it.
 * @typedef {Note & {
 *   shownHtml?: string,
 *   shownTitle?: string,
 *   offline?: boolean,
 *   unlocked?: boolean,
 *   password?: string,
 *   token?: string | null,
 *   baseUnknown?: boolean,
 * }} OpenNote
 * `baseUnknown`: the edit on screen is a draft made on another version than the
 * text fetched, so what it started from is not known.
 */

/**
 * @typedef {object} Notebook
 * @property {string} object_id
 * @property {string} [title]
 * @property {boolean} [preset]   the default notebook
 * @property {string} [perm]
 * @property {{display_name?: string}} [owner]
 */

/**
 * @typedef {object} Tag
 * @property {string} title
 * @property {string} [tag_id]
 * @property {string[]} items   ids of the notes carrying it
 */

/**
 * @typedef {object} SubTask
 * @property {string} object_id
 * @property {string} [parent_id]
 * @property {string} title
 * @property {boolean} [done]
 */

/**
 * @typedef {object} Todo
 * @property {string} object_id
 * @property {string} title
 * @property {boolean} [done]
 * @property {boolean} [star]
 * @property {number} [due_date]          seconds; 0 or less means none
 * @property {number} [priority]          -1, 100, 200 or 300
 * @property {number} [reminder_offset]   seconds before the due time; -1 is off
 * @property {string} [note_id]
 * @property {string} [comment]
 * @property {string[]} [items]           sub-task ids
 * @property {SubTask[]} [subs]
 */

/**
 * An unsent edit kept on this device until the NAS has it.
 * @typedef {object} Draft
 * @property {string} id
 * @property {string} [ver]
 * @property {string} title
 * @property {string} content
 * @property {string} [parent_id]
 */

/**
 * What the offline copy keeps as "index".
 * @typedef {object} NoteIndex
 * @property {Note[]} notes
 * @property {Notebook[]} books
 * @property {string[]} favorites
 * @property {string | null} presetBook
 * @property {Tag[]} tags
 * @property {Todo[]} todos
 */

/**
 * A command handler: the native bridge, the demo or "This device".
 * @typedef {(cmd: string, args?: Record<string, any>) => Promise<any>} Handler
 */

export {};
