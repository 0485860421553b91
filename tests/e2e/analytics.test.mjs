// Analytics in a real browser: the CSV template downloaded, filled with a few rows and imported
// for a project, the sums and charts on the page, then a deadline added and the calendar
// downloaded.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

let server;
let browser;
let workDir;

before(async () => {
  workDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-analytics-'));
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(workDir, { recursive: true, force: true });
});

test('the CSV template filled in, imported, summed and charted; then a deadline and the calendar', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('analytics', () => [page], async () => {
    await setUpAdmin(page, server.base);
    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Night Drive');
    await submit(page, page.locator('form[action="/projects/new"]'));

    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/analytics"]').click()]);
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('a[href="/analytics/csv-template"]').click()]);
    assert.equal(download.suggestedFilename(), 'corvalane-analytics-template.csv');
    const template = readFileSync(await download.path(), 'utf8');
    const header = template.split('\r\n')[0];
    const filled = path.join(workDir, 'november.csv');
    writeFileSync(filled, `${header}\r\nstreams,1200,Spotify,\r\nstreams,800,Apple Music,\r\nvideo_views,300,TikTok,Reel 1\r\nrevenue,42.5,,\r\n`);

    const form = page.locator('form[action="/analytics/import"]');
    await form.locator('[name=csv_file]').setInputFiles(filled);
    await form.locator('[name=period_start]').fill('2026-11-01');
    await form.locator('[name=period_end]').fill('2026-11-30');
    await form.locator('[name=project_id]').selectOption({ index: 1 });
    await submit(page, form);
    assert.match(new URL(page.url()).search, /^\?project_id=/);
    const text = await page.locator('main').textContent();
    assert.match(text, /Imported 4 row\(s\) with 0 warning\(s\)\./);
    for (const expected of ['Spotify', 'Apple Music', 'TikTok', '1,200', '42.5', 'Over time', 'Reel 1']) {
      assert.ok(text.includes(expected), `page shows ${expected}`);
    }
    assert.ok(await page.locator('svg.bar-chart-bar rect').count() >= 4, 'bars drawn');
    assert.equal(await page.locator('svg.column-chart rect').count(), 1, 'one period column');

    // A deadline, and the calendar file with it.
    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/calendar"]').click()]);
    const deadline = page.locator('form[action="/calendar/deadlines/new"]');
    await deadline.locator('[name=title]').fill('Playlist pitch');
    const due = new Date();
    due.setDate(due.getDate() + 7);
    await deadline.locator('[name=due_date]').fill(`${due.getFullYear()}-${String(due.getMonth() + 1).padStart(2, '0')}-${String(due.getDate()).padStart(2, '0')}`);
    await deadline.locator('[name=deadline_type]').selectOption('playlist_pitch');
    await submit(page, deadline);
    const [ics] = await Promise.all([page.waitForEvent('download'), page.locator('a[href="/calendar/export.ics"]').click()]);
    assert.match(readFileSync(await ics.path(), 'utf8'), /SUMMARY:Playlist pitch\r\n/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
