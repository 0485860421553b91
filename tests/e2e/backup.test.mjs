// Backups in a real browser: a backup made from the settings area, verified, previewed and
// restored with its confirmation, which takes back a project made after it; then the search box
// of the layout finds the project the backup held.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function newProject(page, title) {
  await page.goto(`${server.base}/projects/new`);
  const form = page.locator('form[action="/projects/new"]');
  await form.locator('input[name=working_title]').fill(title);
  await submit(page, form);
}

test('back up, verify, preview, restore with confirmation, then search', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('backup', () => [page], async () => {
    await setUpAdmin(page, server.base);
    await newProject(page, 'Harbour Lights');

    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/settings"]').click()]);
    await Promise.all([page.waitForNavigation(), page.locator('a[href="/backup"]').click()]);
    assert.match(await page.locator('.empty-title').textContent(), /No backups yet/);
    await submit(page, page.locator('form[action="/backup/create"]'));
    assert.match(await page.locator('[role=status], .flash, .alert').first().textContent(), /Backup created/);
    assert.equal(await page.locator('tbody tr').count(), 1);

    await submit(page, page.locator('form[action$="/verify"]'));
    assert.match(await page.locator('tbody tr').textContent(), /Passed/);

    await newProject(page, 'Made After The Backup');
    await page.goto(`${server.base}/backup`);
    await submit(page, page.locator('form[action$="/restore-dry-run"]'));
    assert.match(await page.locator('h1').textContent(), /Preview of a backup/);
    assert.match(await page.locator('table').textContent(), /projects\s*1/);
    const restore = page.locator('form[action$="/restore-confirm"]');
    // The restore asks for the confirmation box first.
    await restore.locator('[type=submit]').click();
    assert.match(page.url(), /restore-dry-run$/);
    await restore.locator('input[name=confirm]').check();
    await submit(page, restore);
    assert.match(new URL(page.url()).pathname, /^\/backup$/);
    assert.match(await page.locator('body').textContent(), /Restored from/);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('a[href="/backup/export/metadata.json"]').click(),
    ]);
    assert.equal(download.suggestedFilename(), 'corvalane-metadata-export.json');
    const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(exported.projects.map((p) => p.working_title), ['Harbour Lights']);

    await page.locator('#nav-search').fill('harbour');
    await Promise.all([page.waitForNavigation(), page.locator('#nav-search').press('Enter')]);
    assert.match(await page.locator('main').textContent(), /Harbour Lights/);
    await page.locator('#nav-search').fill('Made After');
    await Promise.all([page.waitForNavigation(), page.locator('#nav-search').press('Enter')]);
    assert.doesNotMatch(await page.locator('main').textContent(), /Made After The Backup/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
