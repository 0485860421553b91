// The calendar in a real browser: deadlines added through the page (one with text that the file
// must escape), one marked done, and the downloaded file read back by an iCalendar parser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import ICAL from 'ical.js';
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
  await p2.goto(`${server.base}/login`);
  await p2.fill('input[name=username]', 'mara');
  await p2.fill('input[name=password]', 'correct horse battery');
  await submit(p2, p2.locator('form:has(input[name=password])'));
  const res = await p2.request.get(`${server.base}/calendar/export.ics`);
  const parsed = new ICAL.Component(ICAL.parse(await res.text()));
  const artwork = parsed.getAllSubcomponents('vevent').map((e) => new ICAL.Event(e)).find((e) => e.summary === 'Artwork to designer');
  assert.equal(artwork.description, 'line one, with; marks\\\nline two');
  await cookieContext.close();
});
