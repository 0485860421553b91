// Attacks and limits in a real browser: a page on another port of the same host tosses a CSRF
// cookie with a narrower path and posts a form into the application; notes longer than a field
// may hold get a readable page, also when the form is larger than any form may be.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { launchBrowser, setUpAdmin, signIn, startServer, submit, watchProblems, withScreenshots } from './harness.mjs';

const PLANTED = 'planted-token-0123456789abcdefgh';

let server;
let browser;
let attacker;
let attackerBase;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // The attacker's page: served from 127.0.0.1 on a port of its own, which makes it the same site
  // as the application (cookies do not tell ports apart) but another origin.
  attacker = http.createServer((req, res) => {
    res.setHeader('Set-Cookie', `corvalane_csrf=${PLANTED}; Path=/projects/new`);
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(`<!doctype html><title>Free samples</title>
<form id="f" method="post" action="${server.base}/projects/new">
<input name="csrf_token" value="${PLANTED}"><input name="working_title" value="Tossed project">
</form><script>document.getElementById('f').submit();</script>`);
  });
  await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
  attackerBase = `http://127.0.0.1:${attacker.address().port}`;
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await new Promise((resolve) => attacker?.close(resolve));
});

async function setUp(page) {
  await setUpAdmin(page, server.base);
  assert.equal(new URL(page.url()).pathname, '/');
}

test('a CSRF cookie tossed from another port of the host creates nothing', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await withScreenshots('cookie-tossing', () => [page], async () => {
    await setUp(page);

    // The signed-in user visits the attacker's page, which plants its cookie and posts its form.
    const posted = page.waitForResponse((res) => res.url() === `${server.base}/projects/new` && res.request().method() === 'POST');
    await page.goto(`${attackerBase}/`);
    const answer = await posted;
    assert.equal(answer.status(), 403);
    await page.waitForLoadState();
    const tossed = (await context.cookies(`${server.base}/projects/new`)).filter((c) => c.name === 'corvalane_csrf');
    assert.equal(tossed.length, 2, 'the planted cookie sits beside the real one');

    await page.goto(`${server.base}/projects`);
    assert.doesNotMatch(await page.content(), /Tossed project/);

    // The planted cookie does not lock the user out of their own form.
    const problems = watchProblems(context);
    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Own project');
    await submit(page, page.locator('form[action="/projects/new"]'));
    assert.match(new URL(page.url()).pathname, /^\/projects\/[0-9a-f-]{32,36}$/);
    assert.match(await page.content(), /Own project/);
    assert.deepEqual(problems, []);
  });
  await context.close();
});

test('notes longer than a field may hold get a readable page and change nothing', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await withScreenshots('form-limits', () => [page], async () => {
    await signIn(page, server.base);
    await page.goto(`${server.base}/projects/new`);
    await page.fill('input[name=working_title]', 'Long notes');
    await submit(page, page.locator('form[action="/projects/new"]'));
    const projectPath = new URL(page.url()).pathname;

    const notes = page.locator('textarea[name=notes]');
    const form = page.locator(`form[action="${projectPath}/edit"]:has(textarea[name=notes])`);
    // 8,200 characters are kept.
    await notes.fill('n'.repeat(8200));
    await submit(page, form);
    assert.equal((await page.locator('textarea[name=notes]').inputValue()).length, 8200);

    // One character too many for a field; then 1.2 MB of text that URL-encoding makes 3.6 MB, more
    // than any form may send, which the server refuses without reading it.
    for (const [text, message] of [
      ['x'.repeat(64 * 1024 + 1), /The field 'notes' is too long: a field may hold at most 64 KB\. Nothing was saved\./],
      ['\u00e9'.repeat(600 * 1024), /The form is too large: its fields may hold at most 1 MB together\. Nothing was saved\./],
    ]) {
      await notes.fill(text);
      const [response] = await Promise.all([page.waitForNavigation(), form.locator('[type=submit]').first().click()]);
      assert.equal(response.status(), 413);
      assert.match(await page.content(), message);
      await page.goto(`${server.base}${projectPath}`);
      assert.equal((await page.locator('textarea[name=notes]').inputValue()).length, 8200);
    }
  });
  await context.close();
});
