'use strict';
// QuickConnect: the directory host answers get_server_info, a control host
// answers request_tunnel, and relay hosts ({id}.{region}.{relay domain}) answer
// the ping and then carry the DSM API.

const { json } = require('./dsm');

const REQUEST_KEYS = ['version', 'command', 'id', 'serverID', 'stop_when_error', 'stop_when_success', 'is_gofile', 'path'];

function defaultQuickConnect() {
  return {
    directoryHost: 'global.quickconnect.to',
    relayDomain: 'quickconnect.to',
    requirePing: true, // relay refuses DSM calls until the ping was made
    requireRelayOrigin: true, // relay refuses requests without Origin and Referer of the relay base
    ids: {
      quillnas: {
        region: 'relay',
        controlHost: 'ctl1.quickconnect.to',
        pingpongPath: '/webman/pingpong.cgi?action=cors&quickconnect=true',
        infoErrno: 0,
        tunnelErrno: 0,
        noControlHost: false,
        noRelay: false,
      },
    },
  };
}

function controlHosts(qc) {
  return new Set(Object.values(qc.ids).map((s) => s.controlHost.toLowerCase()));
}

// 'quillnas.relay.quickconnect.to' -> { id, region, settings } or null
function relayOf(qc, host) {
  const suffix = '.' + qc.relayDomain.toLowerCase();
  if (!host.endsWith(suffix)) return null;
  const labels = host.slice(0, -suffix.length).split('.');
  if (labels.length !== 2) return null;
  const [id, region] = labels;
  const key = Object.keys(qc.ids).find((k) => k.toLowerCase() === id);
  const settings = key && qc.ids[key];
  if (!settings || settings.region.toLowerCase() !== region) return { id, region, settings: null };
  return { id: key, region, settings };
}

function isQuickConnectHost(qc, host) {
  return host === qc.directoryHost.toLowerCase() || controlHosts(qc).has(host);
}

function problem(command, errno, info) {
  return json([{ command, errno, suberrno: 0, version: 1, errinfo: info }]);
}

// Checks the request body the way the client is expected to send it.
function validate(body, command) {
  let v;
  try {
    v = JSON.parse(body.toString('utf8'));
  } catch {
    return 'body is not JSON';
  }
  if (!Array.isArray(v) || v.length !== 1 || v[0] === null || typeof v[0] !== 'object') return 'body must be a list of one object';
  const o = v[0];
  const keys = Object.keys(o).sort();
  if (keys.join() !== [...REQUEST_KEYS].sort().join()) return `members must be ${REQUEST_KEYS.join(', ')}`;
  if (o.version !== 1) return 'version must be 1';
  if (o.id !== 'mainapp_https') return 'id must be mainapp_https';
  if (typeof o.serverID !== 'string' || o.serverID === '') return 'serverID must be text';
  if (o.stop_when_error !== false || o.is_gofile !== false || o.path !== '') return 'stop_when_error, is_gofile, path have fixed values';
  if (command && o.command !== command) return `this host answers ${command}`;
  if (o.stop_when_success !== (o.command === 'request_tunnel')) return 'stop_when_success must be true only for request_tunnel';
  return o;
}

function serve(nas, host, req, body) {
  const qc = nas.config.quickconnect;
  const isDirectory = host === qc.directoryHost.toLowerCase();
  const expected = isDirectory ? 'get_server_info' : 'request_tunnel';
  if (req.method !== 'POST' || new URL(req.url, 'https://x').pathname !== '/Serv.php') {
    return { status: 404, headers: { 'content-type': 'text/html' }, body: Buffer.from('<h1>Not Found</h1>') };
  }
  const o = validate(body, expected);
  if (typeof o === 'string') return problem(expected, 1, o);
  const key = Object.keys(qc.ids).find((k) => k.toLowerCase() === o.serverID.toLowerCase());
  const s = key && qc.ids[key];
  if (!s) return problem(o.command, 4, `server ${o.serverID} not found`);
  if (!isDirectory && s.controlHost.toLowerCase() !== host) return problem(o.command, 4, 'not this control host');

  if (o.command === 'get_server_info') {
    if (s.infoErrno) return problem(o.command, s.infoErrno, 'set by test control');
    const env = { relay_region: s.region };
    if (!s.noControlHost) env.control_host = s.controlHost;
    return json([{
      command: 'get_server_info', errno: 0, suberrno: 0, version: 1, env,
      server: { serverID: key, ddns: 'NULL', external: { ip: '127.0.0.1', ipv6: '::' }, interface: [{ ip: '127.0.0.1', name: 'eth0' }] },
      service: { port: 5001, ext_port: 0, relay_ip: '127.0.0.1', relay_port: 443, pingpong: 'CONNECTED' },
    }]);
  }
  if (s.tunnelErrno) return problem(o.command, s.tunnelErrno, 'set by test control');
  const env = { control_host: s.controlHost };
  const server = { serverID: key, external: { ip: '127.0.0.1' } };
  if (!s.noRelay) {
    env.relay_region = s.region;
    server.pingpong_path = s.pingpongPath;
  }
  return json([{
    command: 'request_tunnel', errno: 0, suberrno: 0, version: 1, env, server,
    service: { relay_ip: '127.0.0.1', relay_port: 443, relay_dn: `${key}.${s.region}.${qc.relayDomain}`, port: 5001 },
  }]);
}

function pingReply() {
  return json({ boot_done: true, disk_hibernation: false, ezid: 'test-nas', success: true });
}

module.exports = { defaultQuickConnect, relayOf, isQuickConnectHost, serve, pingReply };
