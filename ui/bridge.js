// The one door to the native side. Tests put a stand-in with the same exports
// in this module's place.

function post(message) {
  const handler = globalThis.webkit?.messageHandlers?.qh;
  if (!handler) return Promise.reject('The command bridge is not available.');
  return handler.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if ('err' in answer) throw answer.err;
    return answer.ok;
  });
}

// Calls a native command by name; resolves with its JSON value, rejects with its error text.
export function invoke(cmd, args = {}) {
  return post({ cmd, args });
}

// The application's version, as the build configured it.
export function appVersion() {
  return post({ version: true });
}
