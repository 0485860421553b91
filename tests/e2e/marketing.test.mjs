// Marketing in a real browser: a campaign, a "sync_pitch" draft generated for a project, copied,
// edited (text outside ASCII included), downloaded as Markdown and archived.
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

test('a campaign and a sync pitch from generation to archive', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('marketing-flow', () => [page], async () => {
    await setUpAdmin(page, server.base);
    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Night Drive');
    await page.fill('input[name=genre]', 'Synthwave');
    await page.fill('input[name=bpm]', '126');
    await page.fill('input[name=musical_key]', 'Am');
    await submit(page, page.locator('form[action="/projects/new"]'));

    await page.goto(`${server.base}/`);
    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/marketing"]').click()]);
    assert.equal(await page.locator('.sidebar a[href="/marketing"]').getAttribute('aria-current'), 'page');

    const campaign = page.locator('form[action="/marketing/campaigns/new"]');
    await campaign.locator('input[name=name]').fill('Launch');
    await campaign.locator('select[name=campaign_type]').selectOption('four_week');
    await campaign.locator('select[name=project_id]').selectOption({ index: 1 });
    await submit(page, campaign);
    assert.match(await page.locator('#campaigns table').textContent(), /Launch[\s\S]*Four week[\s\S]*Night Drive/);

    const generate = page.locator('form[action="/marketing/drafts/generate"]');
    await generate.locator('select[name=project_id]').selectOption({ index: 1 });
    await generate.locator('select[name=draft_type]').selectOption('sync_pitch');
    await generate.locator('select[name=campaign_id]').selectOption({ label: 'Launch' });
    await submit(page, generate);
    const draftPath = new URL(page.url()).pathname;
    const id = draftPath.split('/').pop();
    assert.match(draftPath, /^\/marketing\/drafts\/[0-9a-f-]{36}$/);
    assert.equal((await page.locator('h1').textContent()).trim(), 'Sync Pitch -- Night Drive');
    const generated = await page.locator('#draft-body').textContent();
    assert.match(generated, /^Track: "Night Drive" -- \[fill in\]\nGenre\/mood: Synthwave \/ \[fill in\]\nTempo\/key: 126\.00 BPM, Am\n/);

    // Copy puts the text on the clipboard.
    await page.locator('button[data-copy="#draft-body"]').click();
    await page.locator('button[data-copy="#draft-body"]', { hasText: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), generated.trim());

    // Edit: the browser posts line breaks as CR LF; the draft keeps them as it showed them.
    const edited = 'Track: "Night Drive" 🌃 — Café\u0301 — שלום\nTempo/key: 126.00 BPM, Am\n';
    await page.fill('textarea[name=body]', edited);
    await submit(page, page.locator(`form[action="${draftPath}/edit"]`));
    assert.equal(new URL(page.url()).pathname, draftPath);
    assert.equal(await page.locator('#draft-body').textContent(), edited);
    assert.equal(await page.locator('textarea[name=body]').inputValue(), edited);
    assert.match(await page.locator('.page-subtitle .badge').textContent(), /Edited/);

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('a', { hasText: 'Download Markdown' }).click()]);
    assert.equal(download.suggestedFilename(), `sync_pitch-${id}.md`);
    assert.equal(readFileSync(await download.path(), 'utf8'), `# Sync Pitch -- Night Drive\n\n${edited}\n`);

    await submit(page, page.locator(`form[action="${draftPath}/archive"]`));
    assert.equal(new URL(page.url()).pathname, '/marketing');
    const row = page.locator('#drafts tr', { hasText: 'Sync Pitch -- Night Drive' });
    assert.match(await row.textContent(), /Archived/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
