// The protocol's own conformance suite in server mode against the running tool server, one
// scenario at a time: initialisation, ping, the tool list and DNS-rebinding protection.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startServer } from './harness.mjs';

const SUITE = path.resolve('node_modules/@modelcontextprotocol/conformance/dist/index.js');
const SCENARIOS = ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection'];

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function runSuite(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [SUITE, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('exit', (code) => resolve({ code, output }));
  });
}

let server;
let url;
let results;

before(async () => {
  const port = await freePort();
  server = await startServer({ CORVALANE_MCP_ENABLED: 'true', CORVALANE_MCP_PORT: String(port) });
  url = `http://127.0.0.1:${port}/mcp`;
  results = mkdtempSync(path.join(os.tmpdir(), 'corvalane-conformance-'));
  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      if ((await fetch(url)).status === 405) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error('tool server did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
});

after(async () => {
  await server?.stop();
  if (results) rmSync(results, { recursive: true, force: true });
});

for (const scenario of SCENARIOS) {
  test(`conformance scenario ${scenario}`, async () => {
    const { code, output } = await runSuite(['server', '--url', url, '--scenario', scenario, '-o', results]);
    assert.equal(code, 0, output);
    assert.match(output, /Passed: (\d+)\/\1, 0 failed/, output);
    assert.doesNotMatch(output, /FAILURE/, output);
  });
}
