'use strict';
// The web terminal in headless Chromium: the page's xterm.js screen and cursor equal the
// pane's, typing reaches the program, and requests without the token are refused.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startServer, until } = require('./helpers');
const dvmux = require('..');
const { startWeb } = require('../lib/web');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const skip = fs.existsSync(CHROMIUM) ? false : `no browser at ${CHROMIUM}`;

let server;
let client;
let web;
let browser;
const webs = [];

// A bash session of its own (no user setup) shown by a web server of its own.
async function shellWeb(name) {
  await client.newSession(name, { argv: ['/bin/bash', '--norc', '--noprofile'], cols: 80, rows: 24, emulation: 'xterm', env: { PS1: '$ ', HOME: server.home } });
  const w = await startWeb({ session: name });
  w.pane = client.session(name).pane();
  webs.push(w);
  return w;
}

test.before(async () => {
  if (skip) return;
  server = await startServer();
  client = await dvmux.connect();
  web = await shellWeb('web');
  const puppeteer = require('puppeteer-core');
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', `--user-data-dir=${path.join(server.dir, 'chromium')}`],
  });
});
test.after(async () => {
  if (browser) await browser.close();
  for (const w of webs) await w.close();
  if (server) await server.stop();
});

// The page's visible rows and cursor, as capture-pane (trailing blanks stripped) and pane-info give them.
const pageScreen = (page) => page.evaluate(() => {
  const b = window.term.buffer.active;
  const rows = [];
  for (let y = 0; y < window.term.rows; y++) rows.push(b.getLine(b.baseY + y).translateToString(true).replace(/ +$/, ""));
  return { text: rows.map((r) => `${r}\n`).join(''), x: b.cursorX, y: b.cursorY, cols: window.term.cols, rows: window.term.rows };
});

async function paneScreen(pane) {
  const [text, info] = await Promise.all([pane.capture({ strip: true }), pane.info()]);
  return { text, x: info.cursor.x, y: info.cursor.y, cols: info.cols, rows: info.rows };
}

// Polls until the page shows what the pane holds (the page lags the pane by a frame or so).
async function assertSameScreen(page, pane, what) {
  let last;
  try {
    await until(async () => {
      const [a, b] = await Promise.all([pageScreen(page), paneScreen(pane)]);
      last = { page: a, pane: b };
      return JSON.stringify(a) === JSON.stringify(b);
    }, 10000, what);
  } catch (e) {
    assert.deepStrictEqual(last.page, last.pane, what);
  }
}

async function openPage(w, viewport = { width: 900, height: 500 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await page.goto(w.url);
  await page.waitForFunction(() => window.dvmuxReady === true, { timeout: 10000 });
  return page;
}

test('requests without the token and upgrades from another origin are refused', { skip }, async () => {
  const base = new URL(web.url);
  const get = (p, headers = {}) => new Promise((resolve, reject) => {
    http.get({ host: base.hostname, port: base.port, path: p, headers }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
  });
  assert.strictEqual(await get(base.pathname), 200);
  assert.strictEqual(await get('/'), 403);
  assert.strictEqual(await get('/wrong-token/'), 403);
  assert.strictEqual(await get('/xterm.js'), 403);
  const WebSocket = require('ws');
  const tryWs = (url, origin) => new Promise((resolve) => {
    const ws = new WebSocket(url, { origin });
    ws.on('open', () => { ws.close(); resolve('open'); });
    ws.on('error', () => resolve('refused'));
  });
  const wsUrl = web.url.replace('http:', 'ws:') + 'ws';
  assert.strictEqual(await tryWs(wsUrl, `http://${base.host}`), 'open');
  assert.strictEqual(await tryWs(wsUrl, 'http://evil.example'), 'refused');
  assert.strictEqual(await tryWs(wsUrl.replace(web.token, 'x'), `http://${base.host}`), 'refused');
});

test('the page shows the pane: ls, a resize, and a full-screen program', { skip }, async () => {
  const w = await shellWeb('screens');
  const { pane } = w;
  const page = await openPage(w);
  await assertSameScreen(page, pane, 'screen after opening');
  await page.keyboard.type('ls -la /usr/bin | head -40\n');
  await pane.waitFor({ quiet: 0.3, timeout: 10 });
  await assertSameScreen(page, pane, 'screen after ls');
  await page.setViewport({ width: 700, height: 380 });
  await until(async () => (await paneScreen(pane)).cols === (await pageScreen(page)).cols && (await pageScreen(page)).cols < 80, 10000, 'the pane taking the page size');
  await assertSameScreen(page, pane, 'screen after a resize');
  // DVMUX_SCREENSHOT=docs/web-terminal.png npm test makes the README's picture.
  await page.screenshot({ path: process.env.DVMUX_SCREENSHOT ? path.resolve(process.env.DVMUX_SCREENSHOT) : path.join(server.dir, 'web-terminal.png') });
  // A second browser on the same pane sees the same screen.
  const second = await openPage(w, { width: 700, height: 380 });
  await assertSameScreen(second, pane, 'second browser');
  await second.close();
  // A size set elsewhere reaches the page too.
  await client.session('screens').setSize(60, 15);
  await until(async () => (await pageScreen(page)).cols === 60, 10000, 'the page taking the size set elsewhere');
  await assertSameScreen(page, pane, 'screen after a resize elsewhere');
  if (fs.existsSync('/usr/bin/vim') || fs.existsSync('/usr/bin/vi')) {
    await page.keyboard.type('vi -u NONE -N /etc/passwd\n');
    await pane.waitFor({ text: 'root', timeout: 10 });
    await pane.waitFor({ quiet: 0.3, timeout: 10 });
    await assertSameScreen(page, pane, 'screen in vi');
    await page.keyboard.type(':q!\n');
    await pane.waitFor({ quiet: 0.3, timeout: 10 });
  }
  if (fs.existsSync('/usr/bin/htop')) {
    // htop redraws every 5 s here (-d 50): the screens are compared between its redraws.
    await page.keyboard.type('htop -d 50\n');
    await pane.waitFor({ text: 'F1Help', timeout: 10 });
    await pane.waitFor({ quiet: 0.3, timeout: 10 });
    await assertSameScreen(page, pane, 'screen in htop');
    await page.keyboard.type('q');
    await pane.waitFor({ quiet: 0.3, timeout: 10 });
  }
  await page.close();
});

test('a mouse click reaches a program that asked for mouse reports', { skip }, async () => {
  const w = await shellWeb('mouse');
  const { pane } = w;
  const page = await openPage(w, { width: 700, height: 380 });
  // SGR mouse reports on; od shows the bytes that come in.
  await page.keyboard.type("printf '\\033[?1000h\\033[?1006h'; stty raw -echo; od -An -c -N9; stty sane; printf '\\033[?1000l'\n");
  await until(async () => (await pane.info()).mouse.tracking === 'normal', 10000, 'mouse tracking on');
  await until(() => page.evaluate(() => window.term.modes.mouseTrackingMode !== 'none'), 10000, 'the page tracking the mouse');
  const box = await page.$eval('.xterm-screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  const dims = await page.evaluate(() => ({ cols: window.term.cols, rows: window.term.rows }));
  // The middle of cell (column 5, row 3), 1-based in the report.
  await page.mouse.click(box.x + (4.5 * box.w) / dims.cols, box.y + (2.5 * box.h) / dims.rows);
  await pane.waitFor({ regex: '<\\s+0\\s+;\\s+5\\s+;\\s+3\\s+M', timeout: 10 });
  await pane.waitFor({ quiet: 0.3, timeout: 10 });
  await page.close();
});

test('keystroke to screen in the page', { skip }, async () => {
  const w = await shellWeb('latency');
  const { pane } = w;
  const page = await openPage(w, { width: 700, height: 380 });
  await page.keyboard.type('cat\n');
  await pane.waitFor({ quiet: 0.2, timeout: 10 });
  // From the key's keydown in the page to xterm.js having parsed its echo.
  await page.evaluate(() => {
    window.lat = [];
    document.addEventListener('keydown', () => { window.t0 = performance.now(); }, true);
    window.term.onWriteParsed(() => {
      if (window.t0 === undefined) return;
      const b = window.term.buffer.active;
      const line = b.getLine(b.baseY + b.cursorY).translateToString(true);
      if (line.endsWith(window.want)) { window.lat.push(performance.now() - window.t0); window.t0 = undefined; }
    });
  });
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < 60; i++) {
    const ch = letters[i % 26];
    await page.evaluate((w) => { window.want = w; }, (await page.evaluate(() => window.term.buffer.active.getLine(window.term.buffer.active.baseY + window.term.buffer.active.cursorY).translateToString(true))) + ch);
    await page.keyboard.press(ch);
    await page.waitForFunction((n) => window.lat.length >= n, { timeout: 5000 }, i + 1);
    if (i % 20 === 19) { await page.keyboard.press('Enter'); await pane.waitFor({ quiet: 0.05, timeout: 10 }); }
  }
  const lat = (await page.evaluate(() => window.lat)).sort((a, b) => a - b);
  const median = lat[Math.floor(lat.length / 2)];
  console.log(`# keystroke to screen in the page: median ${median.toFixed(2)} ms, p90 ${lat[Math.floor(lat.length * 0.9)].toFixed(2)} ms over ${lat.length} keys`);
  test.diagnostic?.(`keystroke median ${median.toFixed(2)} ms`);
  await page.keyboard.down('Control'); await page.keyboard.press('c'); await page.keyboard.up('Control');
  await pane.waitFor({ quiet: 0.3, timeout: 10 });
  await page.close();
});

test('--read-only refuses input and resizes', { skip }, async () => {
  const s = await client.newSession('ro', { argv: ['/bin/cat'], cols: 80, rows: 24 });
  const ro = await startWeb({ session: 'ro', readOnly: true });
  try {
    const WebSocket = require('ws');
    const ws = new WebSocket(ro.url.replace('http:', 'ws:') + 'ws', { origin: new URL(ro.url).origin });
    await new Promise((resolve) => ws.on('message', (d, bin) => { if (!bin) resolve(); }));
    ws.send(JSON.stringify({ type: 'input', data_b64: Buffer.from('typed\n').toString('base64') }));
    ws.send(JSON.stringify({ type: 'resize', cols: 40, rows: 10 }));
    // Had the page's input gone in, it would show by the time the pane is quiet after the marker.
    await s.pane().write('marker\n');
    await s.pane().waitFor({ text: 'marker', timeout: 10 });
    await s.pane().waitFor({ quiet: 0.3, timeout: 10 });
    assert.ok(!(await s.pane().capture()).includes('typed'));
    assert.strictEqual((await s.pane().info()).cols, 80);
    ws.close();
  } finally {
    await ro.close();
    await s.kill();
  }
});
