// The catalogue in a real browser: artist, project, details, state, tags, contributor, shares with
// the validation warning, clearance, a registered WAV as the current mix, and playing it.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, wavBytes, withScreenshots } from './harness.mjs';

let server;
let browser;
let musicDir;

before(async () => {
  musicDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-music-'));
  server = await startServer({ CORVALANE_SCANNER_ROOTS: JSON.stringify([musicDir]) });
  browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(musicDir, { recursive: true, force: true });
});

test('a project from first note to playable mix', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  const ranges = [];
  page.on('response', (res) => {
    if (res.url().includes('/preview') && res.status() === 206) ranges.push(res.headers()['content-range']);
  });
  await withScreenshots('catalog-flow', () => [page], async () => {
    await setUpAdmin(page, server.base);

    await page.goto(`${server.base}/artists`);
    await page.fill('form[action="/artists/new"] input[name=name]', 'Nova Reyes');
    await submit(page, page.locator('form[action="/artists/new"]'));
    assert.match(await page.content(), /Nova Reyes/);

    await page.goto(`${server.base}/projects`);
    const create = page.locator('form[action="/projects/new"]');
    await create.locator('input[name=working_title]').fill('Night Drive');
    await create.locator('select[name=artist_id]').selectOption({ label: 'Nova Reyes' });
    await submit(page, create);
    const projectPath = new URL(page.url()).pathname;
    assert.match(projectPath, /^\/projects\/[0-9a-f-]{32,36}$/);

    // Details, then the workflow state, then tags.
    const details = page.locator(`form[action="${projectPath}/edit"]:has(input[name=genre])`);
    await details.locator('input[name=genre]').fill('Synthwave');
    await details.locator('input[name=bpm]').fill('118');
    await submit(page, details);
    assert.equal(await page.locator('input[name=genre]').inputValue(), 'Synthwave');

    const state = page.locator(`form[action="${projectPath}/state"]`);
    await state.locator('select[name=state]').selectOption('MIX');
    await submit(page, state);
    assert.equal(await page.locator(`form[action="${projectPath}/state"] select[name=state]`).inputValue(), 'MIX');

    const overview = page.locator(`form[action="${projectPath}/edit"]:has(input[name=tags])`);
    await overview.locator('input[name=tags]').fill('night, drive');
    await submit(page, overview);
    assert.equal(await page.locator('input[name=tags]').inputValue(), 'night, drive');

    // A contributor, approved.
    const contributor = page.locator(`form[action="${projectPath}/contributors/new"]`);
    await contributor.locator('input[name=name]').fill('Ilan Park');
    await contributor.locator('select[name=role]').selectOption('producer');
    await submit(page, contributor);
    await submit(page, page.locator('form[action*="/contributors/"][action$="/approve"]').first());
    assert.match(await page.content(), /Approved/);

    // Master shares of 60 and 30 give the warning.
    for (const [holder, pct] of [['Nova Reyes', '60'], ['Ilan Park', '30']]) {
      const share = page.locator(`form[action="${projectPath}/rights-shares/new"]`);
      await share.locator('input[name=holder_name]').fill(holder);
      await share.locator('select[name=share_type]').selectOption('master');
      await share.locator('input[name=percentage]').fill(pct);
      await submit(page, share);
    }
    assert.match(await page.content(), /Master shares total 90\.0%, not 100%\./);

    // A clearance, added and resolved.
    const clearance = page.locator(`form[action="${projectPath}/clearances/new"]`);
    await clearance.locator('input[name=description]').fill('Drum break sample');
    await clearance.locator('select[name=clearance_type]').selectOption('sample');
    await submit(page, clearance);
    const resolve = page.locator('form[action^="/clearances/"][action$="/resolve"]').first();
    await resolve.locator('select[name=status]').selectOption('cleared');
    await submit(page, resolve);
    assert.equal(await page.locator('form[action^="/clearances/"] select[name=status]').first().inputValue(), 'cleared');

    // A WAV in the scanner root becomes the current mix and plays in the page.
    const wavPath = path.join(musicDir, 'Nova Reyes - Night Drive (Mix v1).wav');
    // Two seconds of a 440 Hz tone.
    writeFileSync(wavPath, wavBytes(2, 44100, (i) => Math.round(Math.sin((2 * Math.PI * 440 * i) / 44100) * 8000)));
    const register = page.locator(`form[action="${projectPath}/assets/register"]`);
    await register.locator('select[name=asset_type]').selectOption('mix');
    await register.locator('input[name=file_path]').fill(wavPath);
    await submit(page, register);
    const audio = page.locator('audio');
    assert.equal(await audio.count(), 1, 'audio player shown');
    const playing = await audio.evaluate(async (el) => {
      el.muted = true;
      await el.play();
      const deadline = Date.now() + 10000;
      while (Date.now() < deadline && !(el.currentTime > 0 && !el.paused)) await new Promise((r) => setTimeout(r, 50));
      return { paused: el.paused, time: el.currentTime, error: el.error && el.error.code };
    });
    assert.equal(playing.paused, false);
    assert.ok(playing.time > 0, `audio advanced (${JSON.stringify(playing)})`);
    assert.ok(ranges.length > 0, 'the server answered a range request');

    assert.deepEqual(problems, []);
  });
  await context.close();
});
