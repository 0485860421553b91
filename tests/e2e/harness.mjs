// Starts the real server binary on a free loopback port with its own data directory, and
// Debian's Chromium through playwright-core; collects console errors and failed requests. Every
// browser context audits the server's pages it showed when it closes (audit.mjs).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { auditContext, auditOrigin } from './audit.mjs';

const BINARY = process.env.CORVALANE_BINARY || path.resolve('../build/corvalane');
export const SCREENSHOT_DIR = path.resolve('e2e/screenshots');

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

export async function startServer(extraEnv = {}) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-e2e-'));
  const port = await freePort();
  const child = spawn(BINARY, ['run', '--no-browser', '--port', String(port)], {
    env: { ...process.env, CORVALANE_DATA_DIR: dataDir, CORVALANE_OPEN_BROWSER: 'false', ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const base = `http://127.0.0.1:${port}`;
  auditOrigin(base);
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      const res = await fetch(`${base}/healthz`);
      if (res.ok) break;
    } catch { /* not up yet */ }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`server did not start: ${output}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    port,
    dataDir,
    output: () => output,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(extraArgs = []) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => auditContext(await newContext(options));
  return browser;
}

// Records console errors (CSP violations among them) and failed requests of every page of a context.
export function watchProblems(context) {
  const problems = [];
  context.on('page', (page) => attach(page, problems));
  for (const page of context.pages()) attach(page, problems);
  return problems;
}

function attach(page, problems) {
  // Confirmation prompts (data-confirm) are answered yes, as the user would.
  page.on('dialog', (dialog) => dialog.accept());
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('requestfailed', (req) => {
    const failure = req.failure()?.errorText || '';
    // A navigation that replaces a page cancels the old page's pending loads; that is no fault.
    if (failure.includes('ERR_ABORTED')) return;
    problems.push(`request failed: ${req.url()} ${failure}`);
  });
}

// Runs fn; on failure saves screenshots of the given pages before rethrowing.
export async function withScreenshots(name, pages, fn) {
  try {
    await fn();
  } catch (err) {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    for (const [i, page] of pages().entries()) {
      try {
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-${i}.png`), fullPage: true });
      } catch { /* page may be closed */ }
    }
    throw err;
  }
}

// Submits the form with its submit button and waits for the page it leads to.
export async function submit(page, form) {
  await Promise.all([page.waitForNavigation(), form.locator('[type=submit]').first().click()]);
}

// First-run setup of the administrator "mara" through the setup page, which leaves the page
// signed in.
export async function setUpAdmin(page, base) {
  await page.goto(`${base}/setup`);
  await page.fill('input[name=username]', 'mara');
  await page.fill('input[name=password]', 'correct horse battery');
  await page.fill('input[name=password_confirm]', 'correct horse battery');
  await submit(page, page.locator('form:has(input[name=password_confirm])'));
}

// Signs the administrator "mara" in through the login page.
export async function signIn(page, base) {
  await page.goto(`${base}/login`);
  await page.fill('input[name=username]', 'mara');
  await page.fill('input[name=password]', 'correct horse battery');
  await submit(page, page.locator('form:has(input[name=password])'));
}

// A 16-bit mono PCM WAV file of the given length: silence, or the samples `sample(i)` gives.
export function wavBytes(seconds, rate = 44100, sample = () => 0) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) buf.writeInt16LE(sample(i), 44 + i * 2);
  return buf;
}
