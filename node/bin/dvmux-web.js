#!/usr/bin/env node
'use strict';
// Shows a dvmux pane in the browser: prints a URL holding a random token.
const { parseArgs } = require('util');
const { startWeb } = require('../lib/web');

const usage = `usage: dvmux-web [--session NAME] [--window N] [--pane ID] [--port N] [--host ADDR]
                 [--read-only] [--daemon NAME]
Serves a page showing the pane (the session's active pane by default; the session "main" is
created when missing) on 127.0.0.1 and a free port unless told otherwise.`;

async function main() {
  let opts;
  try {
    opts = parseArgs({
      options: {
        session: { type: 'string', short: 's', default: 'main' },
        window: { type: 'string', short: 'w', default: '-1' },
        pane: { type: 'string', short: 'p', default: '-1' },
        port: { type: 'string', default: '0' },
        host: { type: 'string', default: '127.0.0.1' },
        daemon: { type: 'string', short: 'd' },
        'read-only': { type: 'boolean', default: false },
        help: { type: 'boolean', short: 'h', default: false },
      },
    }).values;
  } catch (e) {
    console.error(`dvmux-web: ${e.message}\n${usage}`);
    process.exit(2);
  }
  if (opts.help) { console.log(usage); return; }
  const web = await startWeb({
    daemon: opts.daemon, session: opts.session, window: Number(opts.window), pane: Number(opts.pane),
    port: Number(opts.port), host: opts.host, readOnly: opts['read-only'],
  });
  console.log(web.url);
  const stop = () => web.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main().catch((e) => { console.error(`dvmux-web: ${e.message}`); process.exit(1); });
