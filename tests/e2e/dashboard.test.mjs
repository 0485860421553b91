// The dashboard with the demo catalogue loaded from the settings page and a playable mix: every
// navigation entry at desktop and phone widths without console errors, failed requests or
// sideways scrolling; the waveform seeks its audio; screenshots of the dashboard at both widths.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  SCREENSHOT_DIR, launchBrowser, setUpAdmin, signIn, startServer, submit, watchProblems, wavBytes, withScreenshots,
} from './harness.mjs';

let server;
let browser;
let music;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  music = mkdtempSync(path.join(os.tmpdir(), 'corvalane-music-'));
  writeFileSync(path.join(music, 'night_drive_mix.wav'),
    wavBytes(4, 44100, (i) => Math.trunc(0.2 * 32767 * Math.sin((2 * Math.PI * 220 * i) / 44100))));

  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await setUpAdmin(page, server.base);
  // The demo from the settings page, then a project of the user's with a mix it can play.
  await page.goto(`${server.base}/settings`);
  await submit(page, page.locator('form[action="/settings/demo/load"]'));
  assert.equal(new URL(page.url()).pathname, '/');
  await page.goto(`${server.base}/scanner`);
  await page.fill('form[action="/scanner/roots/new"] input[name=path]', music);
  await submit(page, page.locator('form[action="/scanner/roots/new"]'));
  await page.goto(`${server.base}/projects/new`);
  await page.fill('input[name=working_title]', 'Night Drive');
  await submit(page, page.locator('form[action="/projects/new"]'));
  await page.fill('#asset-path', path.join(music, 'night_drive_mix.wav'));
  await page.selectOption('#asset-type', 'mix');
  await submit(page, page.locator('form[action$="/assets/register"]'));
  await context.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (music) rmSync(music, { recursive: true, force: true });
});

const logIn = (page) => signIn(page, server.base);

for (const width of [1280, 390]) {
  test(`every navigation entry at ${width} px, and the dashboard's picture`, async () => {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    const problems = watchProblems(context);
    const page = await context.newPage();
    await withScreenshots(`dashboard-walk-${width}`, () => [page], async () => {
      await logIn(page);
      assert.equal(new URL(page.url()).pathname, '/');
      await page.waitForSelector('svg.waveform');
      assert.match(await page.locator('.page-title').innerText(), /Welcome/);
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, `dashboard-${width}.png`), fullPage: true });

      await page.goto(`${server.base}/more`);
      const hrefs = await page.evaluate(() => [...new Set([...document.querySelectorAll('.sidebar a[href^="/"], .tabbar a[href^="/"], main a.list-item[href^="/"]')]
        .map((a) => a.getAttribute('href')))]);
      assert.ok(hrefs.length >= 10, `navigation links: ${hrefs}`);
      for (const href of hrefs) {
        const response = await page.goto(`${server.base}${href}`);
        assert.equal(response.status(), 200, `${href} answered ${response.status()}`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(overflow <= 0, `${href} scrolls sideways by ${overflow} px at ${width} px`);
      }
      assert.deepEqual(problems, []);
    });
    await context.close();
  });
}

test('a click on the waveform seeks the audio', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('waveform-seek', () => [page], async () => {
    await logIn(page);
    const player = page.locator('.player', { has: page.locator('svg.waveform') });
    await player.locator('audio').evaluate((audio) => new Promise((resolve) => {
      if (audio.readyState >= 1) resolve();
      else audio.addEventListener('loadedmetadata', resolve, { once: true });
    }));
    const box = await player.locator('svg.waveform').boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const time = await player.locator('audio').evaluate((audio) => audio.currentTime);
    assert.ok(time > 2.5 && time < 3.5, `audio at ${time} s after a click at three quarters of 4 s`);
    const played = await page.locator('.player .waveform-progress').getAttribute('width');
    assert.ok(Number(played) > 0, `played width ${played}`);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
