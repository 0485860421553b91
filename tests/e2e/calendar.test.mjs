// The calendar in a real browser: deadlines added through the page (one with text that the file
// must escape), one marked done, and the downloaded file read back by an iCalendar parser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import ICAL from 'ical.js';
import { launchBrowser, setUpAdmin, signIn, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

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

function isoDate(offsetDays) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

test('deadlines added, one done, and the calendar file read back', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('calendar', () => [page], async () => {
    await setUpAdmin(page, server.base);

    await Promise.all([page.waitForNavigation(), page.locator('.sidebar a[href="/calendar"]').click()]);
    const long = 'Übermorgen: Mischung, Mastering; Stems\\final — für das Album „Nachtfahrt“ mit allen Versionen und Notizen';
    const deadlines = [
      [long, isoDate(2), 'mix_delivery'],
      ['Master approval', isoDate(10), 'master_approval'],
      ['Artwork to designer', isoDate(-1), 'artwork'],
    ];
    const form = page.locator('form[action="/calendar/deadlines/new"]');
    for (const [title, due, type] of deadlines) {
      await form.locator('[name=title]').fill(title);
      await form.locator('[name=due_date]').fill(due);
      await form.locator('[name=deadline_type]').selectOption(type);
      await submit(page, form);
    }
    assert.match(await page.locator('#overdue-title + ul').textContent(), /Artwork to designer/);
    assert.match(await page.locator('#upcoming-title ~ ul').textContent(), /Master approval/);
    assert.ok(await page.locator('.month-grid').count() >= 1, 'month grid shown');
    assert.match(await page.locator('.month-grid').first().textContent(), /Master approval|Mischung/);

    // Done: it leaves the lists and the file.
    await submit(page, page.locator('li:has-text("Master approval") form[action$="/complete"]'));
    assert.doesNotMatch(await page.locator('#upcoming-title ~ ul').textContent(), /Master approval/);

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('a[href="/calendar/export.ics"]').click()]);
    assert.equal(download.suggestedFilename(), 'corvalane-calendar.ics');
    const text = readFileSync(await download.path(), 'utf8');
    assert.ok(text.split('\r\n').some((l) => Buffer.byteLength(l) > 75), 'a long line stays unfolded');
    const calendar = new ICAL.Component(ICAL.parse(text));
    const events = calendar.getAllSubcomponents('vevent').map((e) => new ICAL.Event(e));
    const seen = Object.fromEntries(events.map((e) => [e.summary, e.startDate.toString()]));
    assert.deepEqual(seen, { [long]: deadlines[0][1], 'Artwork to designer': deadlines[2][1] });
    assert.equal(new Set(events.map((e) => e.uid)).size, events.length);
    assert.deepEqual(problems, []);
  });
  await context.close();

  // A description with every character the file escapes survives the parser too.
  const db = path.join(server.dataDir, 'corvalane.db');
  execFileSync('sqlite3', [db, "UPDATE deadlines SET notes = 'line one, with; marks\\' || char(10) || 'line two' WHERE deadline_type = 'ARTWORK'"]);
  const cookieContext = await browser.newContext();
  const p2 = await cookieContext.newPage();
  await signIn(p2, server.base);
  const res = await p2.request.get(`${server.base}/calendar/export.ics`);
  const parsed = new ICAL.Component(ICAL.parse(await res.text()));
  const artwork = parsed.getAllSubcomponents('vevent').map((e) => new ICAL.Event(e)).find((e) => e.summary === 'Artwork to designer');
  assert.equal(artwork.description, 'line one, with; marks\\\nline two');
  await cookieContext.close();
});

test('a long catalogue: project fields suggest from one list and take a typed name', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('calendar-long-catalogue', () => [page], async () => {
    await signIn(page, server.base);

    // Sixty projects, made through the new-project form's post.
    await page.goto(`${server.base}/projects/new`);
    const token = await page.locator('input[name=csrf_token]').first().inputValue();
    for (let i = 1; i <= 60; i++) {
      const title = i === 1 ? 'Night Drive' : `Song ${i}`;
      const res = await page.request.post(`${server.base}/projects/new`, { form: { csrf_token: token, working_title: title }, maxRedirects: 0 });
      assert.equal(res.status(), 303);
    }

    await page.goto(`${server.base}/calendar`);
    const field = page.locator('#deadline-project');
    assert.equal(await field.evaluate((el) => el.tagName), 'INPUT');
    assert.equal(await field.evaluate((el) => el.list?.options.length), 60);
    assert.equal(await page.locator('#filter-project').evaluate((el) => el.list?.id), 'project-choices');
    const code = await field.evaluate((el) => [...el.list.options].find((o) => o.value.startsWith('Night Drive (')).value);

    // A suggestion as picked, then a name typed by hand into the filter.
    const form = page.locator('form[action="/calendar/deadlines/new"]');
    await form.locator('[name=title]').fill('Stems to the mixer');
    await form.locator('[name=due_date]').fill(isoDate(3));
    await form.locator('[name=deadline_type]').selectOption('mix_delivery');
    await field.fill(code);
    await submit(page, form);
    const item = page.locator('#upcoming-title ~ ul li:has-text("Stems to the mixer")');
    assert.equal(await item.locator('a').textContent(), 'Night Drive');

    await page.locator('#filter-project').fill('night drive');
    await submit(page, page.locator('form.filters'));
    assert.equal(await page.locator('#filter-project').inputValue(), code);
    assert.doesNotMatch(await page.locator('#upcoming-title ~ ul').textContent(), /Master approval|Mischung/);
    assert.match(await page.locator('#upcoming-title ~ ul').textContent(), /Stems to the mixer/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});
