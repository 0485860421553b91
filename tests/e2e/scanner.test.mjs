// The scanner in a real browser: a folder added, a scan over files large enough to show its
// progress bar, a mix version approved into a project, a cover rejected, and the version on the
// project page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

let server;
let browser;
let musicDir;

before(async () => {
  musicDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-scan-'));
  writeFileSync(path.join(musicDir, 'Song_MIX_v4.wav'), 'RIFF a mix');
  writeFileSync(path.join(musicDir, 'cover.png'), 'a cover');
  // Large files without disk blocks: reading them takes long enough to watch.
  for (let i = 0; i < 6; i++) {
    const stems = path.join(musicDir, `stems_${i}.zip`);
    writeFileSync(stems, '');
    truncateSync(stems, 192 * 1024 * 1024);
  }
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(musicDir, { recursive: true, force: true });
});

test('a folder scanned, one finding approved into a project and one rejected', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('scanner', () => [page], async () => {
    await setUpAdmin(page, server.base);

    await page.goto(`${server.base}/projects`);
    const create = page.locator('form[action="/projects/new"]');
    await create.locator('input[name=working_title]').fill('Night Drive');
    await submit(page, create);
    const projectPath = new URL(page.url()).pathname;

    await page.goto(`${server.base}/projects`);
    await page.getByRole('link', { name: 'Scanner' }).first().click();
    await page.waitForURL(`${server.base}/scanner`);
    const addRoot = page.locator('form[action="/scanner/roots/new"]');
    await addRoot.getByLabel('Folder path').fill(musicDir);
    await addRoot.getByLabel('Label').fill('Bounces');
    await submit(page, addRoot);
    assert.ok((await page.locator('table').first().innerText()).includes(musicDir));

    // The scan runs in the background while the page draws its progress, then the page reloads.
    const bar = page.locator('#scan-progress-bar');
    const navigated = page.waitForNavigation({ timeout: 120000 });
    await page.getByRole('button', { name: 'Scan folders' }).click();
    await page.locator('[data-scan-progress]').waitFor({ state: 'visible' });
    await page.waitForFunction(() => {
      const el = document.querySelector('#scan-progress-bar');
      return el && el.hasAttribute('value') && el.value > 0 && el.value < el.max;
    }, null, { timeout: 60000 });
    assert.match(await page.locator('#scan-progress-text').innerText(), /Reading files: \d+ of 8 files/);
    await navigated;
    assert.equal(new URL(page.url()).pathname, '/scanner');
    await page.locator('.messages .alert-success', { hasText: 'Scan completed: 8 files scanned, 8 findings.' }).waitFor();
    assert.equal(await bar.isVisible(), false);

    const mix = page.locator('li.list-item', { hasText: 'Song_MIX_v4.wav' });
    assert.match(await mix.innerText(), /New mix version/);
    await mix.getByLabel('Project').selectOption({ label: 'Night Drive' });
    assert.equal(await mix.getByLabel('Asset type').inputValue(), 'mix');
    await Promise.all([page.waitForNavigation(), mix.getByRole('button', { name: /Approve/ }).click()]);
    await page.locator('.messages .alert-success', { hasText: `'${path.join(musicDir, 'Song_MIX_v4.wav')}' added to 'Night Drive'.` }).waitFor();
    assert.equal(await page.locator('li.list-item', { hasText: 'Song_MIX_v4.wav' }).count(), 0);

    const cover = page.locator('li.list-item', { hasText: 'cover.png' });
    await Promise.all([page.waitForNavigation(), cover.getByRole('button', { name: /Reject/ }).click()]);
    assert.equal(await page.locator('li.list-item', { hasText: 'cover.png' }).count(), 0);
    assert.equal(await page.locator('li.list-item', { hasText: 'stems_0.zip' }).count(), 1);

    await page.goto(`${server.base}${projectPath}`);
    const versions = page.locator('ol.versions');
    assert.match(await versions.innerText(), /Song_MIX_v4\.wav/);
    assert.match(await versions.innerText(), /Current/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
