// A new user's first steps in a real browser: setup, logout, login with a return path, pairing a
// phone in a second browser context, and revoking it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, startServer, watchProblems, withScreenshots } from './harness.mjs';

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

async function submitForm(page, fieldSelector) {
  await Promise.all([
    page.waitForNavigation(),
    page.locator(`form:has(${fieldSelector}) [type=submit]`).first().click(),
  ]);
}

test('setup, logout, login with next, pairing and revocation', async () => {
  const desktop = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const desktopProblems = watchProblems(desktop);
  const page = await desktop.newPage();
  let phonePage;
  await withScreenshots('auth-flow', () => [page, phonePage].filter(Boolean), async () => {
    await page.goto(`${server.base}/`);
    assert.equal(new URL(page.url()).pathname, '/setup');

    await page.fill('input[name=display_name]', 'Mara Quell');
    await page.fill('input[name=username]', 'mara');
    await page.fill('input[name=password]', 'correct horse battery');
    await page.fill('input[name=password_confirm]', 'correct horse battery');
    await submitForm(page, 'input[name=password_confirm]');
    assert.equal(new URL(page.url()).pathname, '/');

    // Log out through the layout's button.
    await Promise.all([page.waitForNavigation(), page.locator('form[action="/logout"] [type=submit]').first().click()]);
    assert.equal(new URL(page.url()).pathname, '/login');

    // A protected page sends the browser to the login page and back again.
    await page.goto(`${server.base}/settings/lan`);
    const loginUrl = new URL(page.url());
    assert.equal(loginUrl.pathname, '/login');
    assert.equal(loginUrl.searchParams.get('next'), '/settings/lan');
    await page.fill('input[name=username]', 'mara');
    await page.fill('input[name=password]', 'correct horse battery');
    await submitForm(page, 'input[name=password]');
    assert.equal(new URL(page.url()).pathname, '/settings/lan');

    // Start a pairing; the page shows the code and a link that carries it.
    await page.fill('input[name=device_name]', 'Test phone');
    await submitForm(page, 'input[name=device_name]');
    const html = await page.content();
    const match = html.match(/\/lan\/pair\/([0-9a-f-]{32,36})\?code=([A-Z0-9]{8})/);
    assert.ok(match, 'pairing link shown');
    const [, deviceId, code] = match;
    assert.ok(await page.locator('img[src^="data:image/png;base64,"]').count() > 0, 'QR image shown');

    // The phone opens the link on the loopback address the test server listens on.
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const phoneProblems = watchProblems(phone);
    phonePage = await phone.newPage();
    await phonePage.goto(`${server.base}/lan/pair/${deviceId}`);
    await phonePage.fill('input[name=code]', `  ${code.toLowerCase()} `);
    await submitForm(phonePage, 'input[name=code]');
    assert.equal(new URL(phonePage.url()).pathname, '/');
    const cookies = await phone.cookies();
    assert.ok(cookies.some((c) => c.name === 'corvalane_device'), 'device cookie set');

    // The desktop revokes the phone; its next request goes to the login page.
    await page.goto(`${server.base}/settings/lan`);
    const revokeForm = page.locator(`form[action="/lan/devices/${deviceId}/revoke"], form[action="/settings/lan/devices/${deviceId}/revoke"]`);
    await Promise.all([page.waitForNavigation(), revokeForm.locator('[type=submit]').first().click()]);
    await phonePage.goto(`${server.base}/`);
    assert.equal(new URL(phonePage.url()).pathname, '/login');

    assert.deepEqual(desktopProblems, []);
    assert.deepEqual(phoneProblems, []);
    await phone.close();
  });
  await desktop.close();
});
