'use strict';
// Error codes the test NAS answers with. DSM's own codes are DSM's; the Note
// Station codes other than 1064 are this NAS's choice (the client shows them
// as "DSM error {code}" and acts on none of them).

const E = {
  UNKNOWN: 100,
  NO_API_PARAMS: 101, // api, version or method missing
  NO_API: 102,
  NO_METHOD: 103,
  BAD_VERSION: 104,
  PERMISSION: 105, // also: sharing switched off
  SESSION_TIMEOUT: 106,
  SESSION_INTERRUPTED: 107,
  NO_SID: 119, // missing/unknown _sid or wrong X-SYNO-TOKEN
  BAD_PARAM: 120,

  LOGIN_WRONG: 400,
  LOGIN_DISABLED: 401,
  LOGIN_DENIED: 402,
  OTP_REQUIRED: 403,
  OTP_WRONG: 404,
  OTP_ENFORCED: 406,
  IP_BLOCKED: 407,
  PASSWORD_EXPIRED: 408,

  NOT_FOUND: 1001, // note, notebook, tag, to-do, file or version does not exist
  READ_ONLY: 1010, // the caller may only view this item
  NOT_SHARED: 1011, // sharing change before Permission set enabled
  PRESET_NOTEBOOK: 1030, // the default notebook cannot be deleted
  WRONG_NOTE_PASSWORD: 1020,
  TOKEN_NEEDED: 1021, // encrypted note: missing, wrong or expired token
  CONFLICT: 1064,
};

class DsmError extends Error {
  constructor(code, detail) {
    super(`DSM error ${code}${detail ? ': ' + detail : ''}`);
    this.code = code;
    this.detail = detail;
  }
}

function fail(code, detail) {
  throw new DsmError(code, detail);
}

module.exports = { E, DsmError, fail };
