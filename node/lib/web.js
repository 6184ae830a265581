'use strict';
// dvmux-web's server: one page with xterm.js under a random token, and a WebSocket per
// browser bridged to a raw subscription of the pane (output), its writes (input) and sizes.
const http = require('http');
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const { WebSocketServer } = require('ws');
const { ensureServer, exchange, LineStream } = require('./transport');

const WEB = path.join(__dirname, '..', 'web');
const asset = (mod, file) => path.join(path.dirname(require.resolve(`${mod}/package.json`)), file);
const ASSETS = {
  '': { file: path.join(WEB, 'index.html'), type: 'text/html; charset=utf-8' },
  'page.js': { file: path.join(WEB, 'page.js'), type: 'text/javascript' },
  'xterm.js': { file: asset('@xterm/xterm', 'lib/xterm.js'), type: 'text/javascript' },
  'xterm.css': { file: asset('@xterm/xterm', 'css/xterm.css'), type: 'text/css' },
  'addon-fit.js': { file: asset('@xterm/addon-fit', 'lib/addon-fit.js'), type: 'text/javascript' },
};

function sameToken(given, token) {
  const a = Buffer.from(given || '');
  const b = Buffer.from(token);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

// The path's first segment is the token; the rest names the asset.
function splitPath(url) {
  const p = new URL(url, 'http://x').pathname;
  const m = /^\/([^/]*)\/(.*)$/.exec(p);
  return m ? { token: m[1], rest: m[2] } : { token: '', rest: '' };
}

// An upgrade from a browser must come from this server's own page.
function originAllowed(req) {
  const origin = req.headers.origin;
  if (!origin) return true;
  try { return new URL(origin).host === req.headers.host; } catch { return false; }
}

async function startWeb({ daemon, session = 'main', window = -1, pane = -1, host = '127.0.0.1', port = 0, readOnly = false, token, history = 1000 } = {}) {
  const socket = await ensureServer(daemon);
  token = token || crypto.randomBytes(18).toString('base64url');
  const has = await exchange(socket, { cmd: 'has-session', session }, 10000);
  // A session made here gets the xterm profile: the page is an xterm.js terminal.
  if (!has.exists) await exchange(socket, { cmd: 'new-session', session, emulation: 'xterm' }, 10000);
  const clients = new Set();

  const server = http.createServer((req, res) => {
    const { token: given, rest } = splitPath(req.url);
    if (!sameToken(given, token)) { res.writeHead(403, { 'content-type': 'text/plain' }); res.end('Forbidden: the URL lacks the token\n'); return; }
    const a = ASSETS[rest];
    if (!a || req.method !== 'GET') { res.writeHead(404); res.end(); return; }
    let body = fs.readFileSync(a.file);
    if (rest === '') body = Buffer.from(body.toString().replace('<html>', `<html data-read-only="${readOnly ? 1 : 0}">`));
    res.writeHead(200, { 'content-type': a.type, 'cache-control': 'no-store', 'x-content-type-options': 'nosniff', 'referrer-policy': 'no-referrer' });
    res.end(body);
  });

  const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  server.on('upgrade', (req, sock, head) => {
    const { token: given, rest } = splitPath(req.url);
    if (!sameToken(given, token) || rest !== 'ws' || !originAllowed(req)) {
      sock.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, sock, head, (ws) => bridge(ws));
  });

  const sizeOf = async () => {
    const info = await exchange(socket, { cmd: 'pane-info', session, window, pane_id: pane }, 5000);
    return info.data ? { cols: info.data.cols, rows: info.data.rows } : null;
  };

  // xterm.js rewraps lines on a resize where the pane cuts them: after the pane's size
  // changed, from here or elsewhere, every browser starts again from a snapshot.
  let known = null;
  const checkSize = async () => {
    const size = await sizeOf().catch(() => null);
    if (!size) return;
    if (known && (size.cols !== known.cols || size.rows !== known.rows)) for (const c of clients) c.reopen();
    known = size;
  };
  const watcher = setInterval(() => { if (clients.size) checkSize(); }, 500);
  watcher.unref();

  function bridge(ws) {
    let stream = null;
    const open = () => {
      let first = true;
      const s = new LineStream(socket, { cmd: 'subscribe', session, window, pane_id: pane, raw: 1, history }, {
        onLine: (msg) => {
          if (s !== stream) return;
          if (first) { first = false; if (msg.status !== 'ok') ws.close(1011, String(msg.error || 'subscribe failed').slice(0, 100)); return; }
          if (msg.event === 'output') ws.send(Buffer.from(msg.data_b64, 'base64'), { binary: true });
          else if (msg.event === 'snapshot') ws.send(JSON.stringify({ type: 'snapshot', cols: msg.cols, rows: msg.rows, ansi: msg.ansi }));
          else if (msg.event === 'dropped') reopen();  // fell behind: start again from a snapshot
          else if (msg.event === 'exit') ws.send(JSON.stringify({ type: 'exit', exit_status: msg.exit_status }));
          else if (msg.event === 'end') ws.close(1000, msg.reason);
        },
        onClose: () => {},
      });
      stream = s;
    };
    const reopen = () => { const old = stream; open(); old.close(); };
    ws.reopen = reopen;
    open();
    clients.add(ws);
    ws.on('message', async (data, isBinary) => {
      if (readOnly || isBinary) return;
      let msg;
      try { msg = JSON.parse(data.toString()); } catch { return; }
      if (msg.type === 'input' && typeof msg.data_b64 === 'string') {
        stream.send({ cmd: 'write', data_b64: msg.data_b64 });
      } else if (msg.type === 'resize' && Number.isInteger(msg.cols) && Number.isInteger(msg.rows) && msg.cols > 0 && msg.rows > 0 && msg.cols <= 1000 && msg.rows <= 1000) {
        await exchange(socket, { cmd: 'set-size', session, cols: msg.cols, rows: msg.rows }, 5000).catch(() => {});
        await checkSize();
      }
    });
    ws.on('close', () => { clients.delete(ws); stream.close(); });
  }

  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(port, host, resolve); });
  const addr = server.address();
  const shownHost = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address;
  return {
    url: `http://${shownHost}:${addr.port}/${token}/`,
    port: addr.port,
    token,
    close: () => new Promise((r) => { clearInterval(watcher); for (const c of clients) c.terminate(); wss.close(); server.close(() => r()); }),
  };
}

module.exports = { startWeb };
