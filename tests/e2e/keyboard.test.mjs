// Keyboard only: from the login page to a project, a refused edit whose message is tied to its
// field, the fix, and the colour scheme chosen in the settings. Not one pointer event is sent; the
// focus is always visible and never trapped.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, signIn, startServer, watchProblems, withScreenshots } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  // The account and the project, made the ordinary way beforehand.
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${server.base}/setup`);
  await page.fill('input[name=username]', 'mara');
  await page.fill('input[name=password]', 'correct horse battery');
  await page.fill('input[name=password_confirm]', 'correct horse battery');
  await Promise.all([page.waitForNavigation(), page.locator('form:has(input[name=password_confirm]) [type=submit]').click()]);
  await page.goto(`${server.base}/projects/new`);
  await page.fill('input[name=working_title]', 'Night Drive');
  await Promise.all([page.waitForNavigation(), page.locator('form[action="/projects/new"] [type=submit]').click()]);
  await context.close();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// What has the focus: a short description, whether it shows a focus ring, and whether it passes
// the test given as source text of a function of the element.
async function focused(page, test = '() => true') {
  return page.evaluate((source) => {
    const el = document.activeElement;
    if (!el || el === document.body) return { name: 'body', ring: true, match: false };
    const style = getComputedStyle(el);
    const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) || style.boxShadow !== 'none';
    const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.getAttribute('href') ? `[href=${el.getAttribute('href')}]` : ''}`;
    return { name, ring, match: Boolean((0, eval)(`(${source})`)(el)) };
  }, test);
}

// Presses Tab until the focused element passes the test; every element passed on the way must
// show its focus ring.
async function tabTo(page, test, limit = 250) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const now = await focused(page, test);
    assert.ok(now.ring, `${now.name} has the focus but shows no focus ring`);
    if (now.match) return;
  }
  assert.fail(`Tab never reached the element: ${test}`);
}

async function pressAndWait(page, key) {
  const [response] = await Promise.all([page.waitForNavigation(), page.keyboard.press(key)]);
  return response;
}

test('login, a refused edit read from its field, the fix, and the dark scheme, by keyboard alone', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const pointer = [];
  await context.exposeFunction('reportPointer', (type) => pointer.push(type));
  await context.addInitScript(() => {
    for (const type of ['pointerdown', 'mousedown', 'touchstart']) {
      window.addEventListener(type, (event) => { if (event.isTrusted) window.reportPointer(type); }, true);
    }
  });
  const page = await context.newPage();
  await withScreenshots('keyboard', () => [page], async () => {
    await page.goto(`${server.base}/login`);
    await tabTo(page, "(el) => el.name === 'username'");
    await page.keyboard.type('mara');
    await page.keyboard.press('Tab');
    assert.ok((await focused(page, "(el) => el.name === 'password'")).match, 'the password follows the user name');
    await page.keyboard.type('correct horse battery');
    await pressAndWait(page, 'Enter');
    assert.equal(new URL(page.url()).pathname, '/');

    // The skip link comes first and leads past the navigation.
    await page.keyboard.press('Tab');
    assert.ok((await focused(page, "(el) => el.classList.contains('skip-link')")).match, 'the skip link is first');

    await tabTo(page, "(el) => el.matches('.sidebar a[href=\"/projects\"]')");
    await pressAndWait(page, 'Enter');
    await tabTo(page, "(el) => el.matches('a') && el.textContent.includes('Night Drive')");
    await pressAndWait(page, 'Enter');
    const projectPath = new URL(page.url()).pathname;
    assert.match(projectPath, /^\/projects\/[0-9a-f-]{32,36}$/);

    // The whole project page can be tabbed through and the focus comes back around: no trap.
    await tabTo(page, "(el) => el.classList.contains('skip-link')", 400);

    // A BPM that is not a number: the page comes back with the field in error and focused, its
    // message tied to it, and what was typed still in it.
    await tabTo(page, "(el) => el.id === 'edit-bpm'");
    await page.keyboard.type('fast');
    const refused = await pressAndWait(page, 'Enter');
    assert.equal(refused.status(), 400);
    const field = await page.evaluate(() => {
      const el = document.activeElement;
      const described = (el.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      return {
        id: el.id,
        value: el.value,
        invalid: el.getAttribute('aria-invalid'),
        description: described.map((id) => document.getElementById(id)?.textContent.trim()).join(' '),
        label: el.labels?.[0]?.textContent.trim(),
      };
    });
    assert.deepEqual(field, {
      id: 'edit-bpm',
      value: 'fast',
      invalid: 'true',
      description: 'BPM must be a number, such as 120 or 98.5.',
      label: 'BPM',
    });

    // The fix, and the saved page says so through its live region.
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type('98.5');
    const saved = await pressAndWait(page, 'Enter');
    assert.equal(saved.status(), 200);
    assert.equal(new URL(page.url()).pathname, projectPath);
    assert.equal(await page.inputValue('#edit-bpm'), '98.5');
    assert.equal(await page.getAttribute('#edit-bpm', 'aria-invalid'), null);
    await page.waitForFunction(() => [...document.querySelectorAll('[aria-live="polite"]')].some((el) => el.textContent.includes('Changes saved.')));

    // Settings: the dark scheme, chosen with the arrow keys, holds on every page.
    await page.goto(`${server.base}/settings`);
    await tabTo(page, "(el) => el.name === 'theme'");
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.ok((await focused(page, "(el) => el.value === 'dark' && el.checked")).match, 'dark chosen');
    await pressAndWait(page, 'Enter');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(15, 17, 21)');

    assert.deepEqual(pointer, [], 'no pointer event was needed');
    assert.deepEqual(problems.filter((p) => !/status of 400/.test(p)), []);
  });
  await context.close();
});

// Every page the navigation leads to, and the error page, visited once so that the audit of
// the context sees each of them (new areas come in through the navigation by themselves).
test('every navigation entry opens a page', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const problems = watchProblems(context);
  const page = await context.newPage();
  await withScreenshots('navigation', () => [page], async () => {
    await signIn(page, server.base);
    await page.goto(`${server.base}/more`);
    const hrefs = await page.evaluate(() => [...new Set([...document.querySelectorAll('.sidebar a[href^="/"], main a.list-item[href^="/"]')]
      .map((a) => a.getAttribute('href')))]);
    assert.ok(hrefs.length >= 10, `navigation links: ${hrefs}`);
    for (const href of [...hrefs, '/search?q=night', '/no-such-page']) {
      const response = await page.goto(`${server.base}${href}`);
      assert.ok(response.status() < 500, `${href} answered ${response.status()}`);
    }
    assert.deepEqual(problems.filter((p) => !/status of 404/.test(p)), []);
  });
  await context.close();
});
