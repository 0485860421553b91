// A release from "blocking" to "ready" in a real browser, with the steps a producer takes: the
// project's details and rights, the master, instrumental and cover registered, the release
// details, and (until their pages exist) a campaign and two content pieces written to the
// database directly.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, wavBytes, withScreenshots } from './harness.mjs';

let server;
let browser;
let musicDir;

before(async () => {
  musicDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-release-'));
  server = await startServer({ CORVALANE_SCANNER_ROOTS: JSON.stringify([musicDir]) });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(musicDir, { recursive: true, force: true });
});

function readiness(page) {
  return page.locator('.page-actions .badge').first().textContent();
}

test('a streaming single from blocking to ready without a waiver', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('release-flow', () => [page], async () => {
    await setUpAdmin(page, server.base);

    await page.goto(`${server.base}/artists`);
    await page.fill('form[action="/artists/new"] input[name=name]', 'Nova Reyes');
    await submit(page, page.locator('form[action="/artists/new"]'));
    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Night Drive');
    await submit(page, page.locator('form[action="/projects/new"]'));
    const projectPath = new URL(page.url()).pathname;

    // The release, from the navigation.
    await page.goto(`${server.base}/`);
    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/releases"]').click()]);
    await Promise.all([page.waitForNavigation(), page.locator('main a[href="/releases/new"]').first().click()]);
    await page.selectOption('select[name=project_id]', { index: 1 });
    await page.selectOption('select[name=release_type]', 'streaming_single');
    await page.fill('input[name=title]', 'Night Drive');
    await submit(page, page.locator('form[action="/releases/new"]'));
    const releasePath = new URL(page.url()).pathname;
    assert.match(releasePath, /^\/releases\/[0-9a-f-]{32,36}$/);
    assert.match(await readiness(page), /Blocking/);
    assert.equal(await page.locator('.checklist-body').count(), 30);

    // The project: details, rights and files.
    await page.goto(`${server.base}${projectPath}`);
    const edit = async (values) => {
      const first = Object.keys(values)[0];
      const form = page.locator(`form[action="${projectPath}/edit"]:has([name=${first}])`);
      for (const [name, value] of Object.entries(values)) {
        const field = form.locator(`[name=${name}]`);
        if ((await field.evaluate((el) => el.tagName)) === 'SELECT') await field.selectOption(value);
        else await field.fill(value);
      }
      await submit(page, form);
      assert.equal(new URL(page.url()).pathname, projectPath);
    };
    await edit({ final_title: 'Night Drive', artist_id: { label: 'Nova Reyes' } });
    await edit({ genre: 'Synthwave', language: 'English' });
    for (const [name, value] of [['explicit_status', 'clean'], ['master_owner', 'Nova Reyes'], ['composition_owner', 'Nova Reyes']]) {
      const form = page.locator(`form[action="${projectPath}/edit"]:has([name=${name}])`);
      const field = form.locator(`[name=${name}]`);
      if ((await field.evaluate((el) => el.tagName)) === 'SELECT') await field.selectOption(value);
      else await field.fill(value);
      await submit(page, form);
    }
    const splits = page.locator(`form[action="${projectPath}/edit"]:has([name=split_confirmed])`);
    await splits.locator('[name=split_confirmed]').check();
    await submit(page, splits);

    const contributor = page.locator(`form[action="${projectPath}/contributors/new"]`);
    await contributor.locator('input[name=name]').fill('Nova Reyes');
    await contributor.locator('select[name=role]').selectOption('producer');
    await submit(page, contributor);
    await submit(page, page.locator('form[action*="/contributors/"][action$="/approve"]').first());
    for (const type of ['master', 'composition']) {
      const share = page.locator(`form[action="${projectPath}/rights-shares/new"]`);
      await share.locator('input[name=holder_name]').fill('Nova Reyes');
      await share.locator('select[name=share_type]').selectOption(type);
      await share.locator('input[name=percentage]').fill('100');
      const confirmed = share.locator('[name=confirmed]');
      if (await confirmed.count()) await confirmed.check();
      await submit(page, share);
    }
    for (const confirm of await page.locator('form[action*="/rights-shares/"][action$="/confirm"]').all()) {
      await submit(page, confirm);
    }

    const files = [['master', 'Night Drive (Master).wav', wavBytes(1)], ['instrumental', 'Night Drive (Instrumental).wav', wavBytes(1)],
      ['artwork', 'cover.png', Buffer.from('89504e470d0a1a0a', 'hex')]];
    for (const [type, name, bytes] of files) {
      const file = path.join(musicDir, name);
      writeFileSync(file, bytes);
      const register = page.locator(`form[action="${projectPath}/assets/register"]`);
      await register.locator('select[name=asset_type]').selectOption(type);
      await register.locator('input[name=file_path]').fill(file);
      await submit(page, register);
    }

    // Marketing, written to the database until its pages exist.
    const db = path.join(server.dataDir, 'corvalane.db');
    execFileSync('sqlite3', [db, `
      INSERT INTO marketing_campaigns (id, project_id, name, campaign_type, status, created_at, updated_at)
        SELECT lower(hex(randomblob(16))), id, 'Launch', 'CUSTOM', 'DRAFT', created_at, updated_at FROM projects;
      INSERT INTO content_assets (id, project_id, title, content_type, status, created_at, updated_at)
        SELECT lower(hex(randomblob(16))), id, 'Teaser clip', 'SHORT_VIDEO', 'IDEA', created_at, updated_at FROM projects;
      INSERT INTO content_assets (id, project_id, title, content_type, status, created_at, updated_at)
        SELECT lower(hex(randomblob(16))), id, 'Smart link', 'OTHER', 'IDEA', created_at, updated_at FROM projects;`]);

    // The release details, then the checklist is evaluated again by saving them.
    await page.goto(`${server.base}${releasePath}`);
    const details = page.locator(`form[action="${releasePath}/details"]`);
    await details.locator('[name=release_date]').fill('2027-03-14');
    await details.locator('[name=distributor]').fill('Ditto');
    await details.locator('[name=isrc]').fill('GB-ABC-25-00012');
    await details.locator('[name=upc]').fill('036000291452');
    await details.locator('[name=description]').fill('A night drive in synthwave.');
    await submit(page, details);
    const open = await page.locator('.checklist .badge-danger, .checklist .badge-warning').allTextContents();
    const notes = await page.locator('.checklist li:has(.badge-danger) .checklist-body, .checklist li:has(.badge-warning) .checklist-body').allTextContents();
    assert.deepEqual(open, [], `results still open: ${notes.map((n) => n.replace(/\s+/g, ' ').trim()).join(' | ')}`);
    assert.match(await readiness(page), /Ready/);
    assert.equal(await page.locator('.checklist .badge', { hasText: 'Waived' }).count(), 5, 'only rules that do not apply are waived');

    await page.goto(`${server.base}/releases`);
    assert.match(await page.locator('table').textContent(), /Ready/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
