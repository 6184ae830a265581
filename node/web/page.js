'use strict';
// The browser side of dvmux-web: an xterm.js terminal fed by the pane's raw stream over a
// WebSocket; keys, mouse reports (xterm.js encodes them in the mode the program set) and
// size changes go back.
(function () {
  const readOnly = document.documentElement.dataset.readOnly === '1';
  const term = new Terminal({ scrollback: 10000, disableStdin: readOnly, allowProposedApi: true, fontFamily: 'DejaVu Sans Mono, monospace' });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('term'));
  window.term = term;
  window.dvmuxReady = false;

  const url = new URL('ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  const send = (msg) => { if (ws.readyState === 1) ws.send(JSON.stringify(msg)); };
  let following = false;  // the pane's size is the terminal's once the snapshot came

  ws.onmessage = (ev) => {
    if (typeof ev.data !== 'string') { term.write(new Uint8Array(ev.data)); return; }
    const msg = JSON.parse(ev.data);
    if (msg.type === 'snapshot') {
      term.reset();
      term.resize(msg.cols, msg.rows);
      term.write(msg.ansi, () => { window.dvmuxReady = true; });
      // The first snapshot gives the pane this page's size; later ones (after any resize) follow the pane.
      if (!following) { following = true; refit(); }
    } else if (msg.type === 'size') {
      if (msg.cols !== term.cols || msg.rows !== term.rows) term.resize(msg.cols, msg.rows);
    } else if (msg.type === 'exit') {
      document.title = `${document.title} (ended)`;
    }
  };
  ws.onclose = () => { document.title = `${document.title} (disconnected)`; };

  const input = (data) => { if (!readOnly) send({ type: 'input', data_b64: btoa(data) }); };
  term.onData((data) => input(unescape(encodeURIComponent(data))));
  term.onBinary((data) => input(data));
  term.onTitleChange((t) => { document.title = t || 'dvmux'; });
  term.onBell(() => { document.body.classList.add('bell'); setTimeout(() => document.body.classList.remove('bell'), 150); });

  // The page's size becomes the pane's, unless read-only.
  const refit = () => {
    if (readOnly || !following) return;
    const dims = fit.proposeDimensions();
    if (dims && dims.cols > 0 && dims.rows > 0 && (dims.cols !== term.cols || dims.rows !== term.rows)) {
      term.resize(dims.cols, dims.rows);
      send({ type: 'resize', cols: dims.cols, rows: dims.rows });
    }
  };
  window.addEventListener('resize', refit);
  window.dvmuxRefit = refit;
  term.focus();
})();
