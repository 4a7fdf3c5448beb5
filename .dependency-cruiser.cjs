// The interface's modules import one way: base, then services, then views, then
// main. A view learns of changes by subscribing in state.js; a module lower down
// never imports one above it, statically or through import(). Run by
// tests/run-all.sh: `node_modules/.bin/depcruise ui --config .dependency-cruiser.cjs`.
const base = '^ui/(bridge|marks|types|state|dom|prefs|zip|backend|demo|notedoc|remote)[.]js$';
const services = '^ui/(rpc|sync|local|offline|opennote|saving)[.]js$';
const main = '^ui/main[.]js$';
const views = '^ui/(list|editor|conflict|encrypted|tags|actions|notebooks|search|todos|media|sharing|history|signin|accounts|settings|lock|layout|select|update|keep|backup|markdown|markdown-export|markdown-import|print)[.]js$';

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'no-cycle',
      severity: 'error',
      comment: 'Interface modules import each other in a cycle.',
      from: {},
      to: { circular: true },
    },
    {
      name: 'base-imports-upward',
      severity: 'error',
      comment: 'bridge, state and the helpers beside them import only each other.',
      from: { path: base },
      to: { path: '^ui/', pathNot: [base, '^ui/vendor/'] },
    },
    {
      name: 'service-imports-upward',
      severity: 'error',
      comment: 'A service imports only base modules and other services; it tells views of changes through state.',
      from: { path: services },
      to: { path: '^ui/', pathNot: [base, services, '^ui/vendor/'] },
    },
    {
      name: 'main-imported',
      severity: 'error',
      comment: 'Nothing imports main: it only wires.',
      from: { pathNot: main },
      to: { path: main },
    },
    {
      name: 'not-in-a-layer',
      severity: 'error',
      comment: 'Every module under ui/ is in a layer (see ui/README.md).',
      from: { path: '^ui/[^/]+[.]js$', pathNot: [base, services, views, main] },
      to: {},
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^ui/vendor/' },
    moduleSystems: ['es6'],
  },
};
