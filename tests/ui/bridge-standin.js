// Stand-in for ui/bridge.js in interface tests: same exports, answers come from
// the handlers the test installed in window.__qhStandIn.
const state = () => window.__qhStandIn;

export async function invoke(cmd, args = {}) {
  state().calls.push({ cmd, args });
  const handler = state().handlers[cmd];
  if (!handler) throw `Unknown command: ${cmd}`;
  return handler(args);
}

export async function appVersion() {
  return state().version;
}
