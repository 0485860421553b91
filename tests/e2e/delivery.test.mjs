// A delivery in a real browser: a project's mix and master registered, a client package created
// from the navigation, its dry run, approval and export into a new folder (sent in the background
// with progress), and the checksums on the page equal to those of the copies on disk.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

let server;
let browser;
let musicDir;

before(async () => {
  musicDir = mkdtempSync(path.join(os.tmpdir(), 'corvalane-delivery-'));
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  rmSync(musicDir, { recursive: true, force: true });
});

function sha256(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

test('a client package from creation to an export with its checksums', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('delivery', () => [page], async () => {
    await setUpAdmin(page, server.base);

    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Glass Horizon');
    await submit(page, page.locator('form[action="/projects/new"]'));
    const projectPath = new URL(page.url()).pathname;
    for (const [type, name, bytes] of [['mix', 'Glass Horizon (Mix).wav', Buffer.alloc(300000, 7)],
      ['master', 'Glass Horizon (Master).wav', Buffer.alloc(2500000, 9)]]) {
      const file = path.join(musicDir, name);
      writeFileSync(file, bytes);
      const register = page.locator(`form[action="${projectPath}/assets/register"]`);
      await register.locator('select[name=asset_type]').selectOption(type);
      await register.locator('input[name=file_path]').fill(file);
      await submit(page, register);
    }

    // A package from the navigation, named after the project and the preset.
    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/delivery"]').click()]);
    assert.match(await page.locator('h1').textContent(), /Delivery/);
    const output = path.join(musicDir, 'Deliveries', 'client-2027-03');
    const create = page.locator('form[action="/delivery/packages/new"]');
    await create.locator('select[name=project_id]').selectOption({ index: 1 });
    await create.locator('select[name=preset_id]').selectOption({ label: 'Client Package' });
    await create.locator('input[name=output_directory]').fill(output);
    await submit(page, create);
    const packagePath = new URL(page.url()).pathname;
    assert.match(packagePath, /^\/delivery\/packages\/[0-9a-f-]{36}$/);
    assert.equal(await page.locator('h1').textContent(), 'Glass Horizon -- Client Package');
    assert.match(await page.locator('#completeness').textContent(), /3 missing/);

    // The dry run copies nothing; the approval; the export.
    await submit(page, page.locator(`form[action="${packagePath}/generate-manifest"]`));
    assert.equal(await page.locator('#manifest-items tbody tr').count(), 2);
    assert.equal(existsSync(output), false);
    await submit(page, page.locator(`form[action="${packagePath}/approve"]`));
    assert.match(await page.locator('#package-status').textContent(), /Approved/);
    const exportForm = page.locator(`form[action="${packagePath}/execute"]`);
    await Promise.all([
      page.waitForURL((url) => url.pathname === packagePath && !url.search, { waitUntil: 'load' }),
      exportForm.locator('[type=submit]').click(),
    ]);
    await page.waitForSelector('#package-status:has-text("Completed")');

    const manifest = JSON.parse(readFileSync(path.join(output, 'manifest.json'), 'utf8'));
    assert.equal(manifest.items.length, 2);
    const shown = await page.locator('[data-checksum]').allTextContents();
    assert.deepEqual(shown, manifest.items.map((item) => item.sha256));
    for (const item of manifest.items) {
      assert.equal(item.sha256, sha256(path.join(output, item.destination)), item.destination);
    }
    assert.equal(await page.locator('.alert-success .alert-title', { hasText: 'Copied' }).count(), 1);

    // Exporting again into the same folder is refused, and the page says why.
    await submit(page, page.locator(`form[action="${packagePath}/generate-manifest"]`));
    await submit(page, page.locator(`form[action="${packagePath}/approve"]`));
    await Promise.all([
      page.waitForURL((url) => url.search.startsWith('?error='), { waitUntil: 'load' }),
      exportForm.locator('[type=submit]').click(),
    ]);
    assert.match(await page.locator('.messages').textContent(), /The output path already exists\. Choose a new delivery folder\./);
    assert.match(await page.locator('#package-status').textContent(), /Failed/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
