// Accessibility audit of every page a browser test visits: axe-core's WCAG 2.1 A and AA rules at
// a desktop and a phone width, in the light and the dark colour scheme.
//
// Each page of the server under test is captured when it has loaded (its URL and its DOM), and
// the captures are audited when the test closes the browser context: a spare page of the same
// context (same cookies) is given the captured document in place of the network's answer, so a
// page is audited as it was, even after the test has changed what its URL shows. One capture is
// kept per kind of page: the path with ids replaced, the query's names, and whether the page
// shows a form error.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const AUDIT_WIDTHS = [1280, 390];
export const AUDIT_SCHEMES = ['light', 'dark'];
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

// Origins whose pages are audited (the servers the tests start); pages of other origins, such as
// a test's attacker page, are not ours to judge.
const auditedOrigins = new Set();

export function auditOrigin(base) {
  auditedOrigins.add(new URL(base).origin);
}

// The kind of page a URL shows: ids become ":id" and only the names of the query count.
export function pageKind(href, hasFormError) {
  const url = new URL(href);
  const path = url.pathname
    .split('/')
    .map((segment) => (/^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$/i.test(segment) || /^\d+$/.test(segment) ? ':id' : segment))
    .join('/');
  const names = [...new Set(url.searchParams.keys())].sort();
  return `${path}${names.length ? `?${names.join('&')}` : ''}${hasFormError ? ' (with a form error)' : ''}`;
}

// Called for every new browser context: captures its pages as they load, and audits the captures
// before the context closes. close() throws when any page violates a rule.
export function auditContext(context) {
  const captures = new Map();
  const pending = new Set();
  const auditPages = new WeakSet();

  const capture = async (page) => {
    const shot = await page
      .evaluate(() => ({
        href: location.href,
        ready: document.readyState,
        html: `<!DOCTYPE html>\n${document.documentElement.outerHTML}`,
        formError: document.querySelector('[aria-invalid="true"]') !== null,
      }))
      .catch(() => null); // the page moved on before it could be read; its successor is captured
    if (!shot || shot.ready !== 'complete' || !auditedOrigins.has(new URL(shot.href).origin)) return;
    const kind = pageKind(shot.href, shot.formError);
    captures.delete(kind); // the latest capture of a kind, which shows the most of it
    captures.set(kind, shot);
  };
  const watch = (page) => {
    page.on('load', () => {
      if (auditPages.has(page)) return;
      const job = capture(page);
      pending.add(job);
      job.finally(() => pending.delete(job));
    });
  };
  context.on('page', watch);
  for (const page of context.pages()) watch(page);

  const close = context.close.bind(context);
  context.close = async (...args) => {
    await Promise.allSettled([...pending]);
    let violations = [];
    if (captures.size) {
      const page = await context.newPage();
      auditPages.add(page);
      try {
        violations = await auditCaptures(page, captures);
      } finally {
        await page.close().catch(() => {});
      }
    }
    await close(...args);
    if (violations.length) {
      throw new Error(`Accessibility (WCAG 2.1 A/AA) violations:\n${violations.join('\n')}`);
    }
  };
  return context;
}

async function auditCaptures(page, captures) {
  let current = null;
  await page.route('**/*', (route) => {
    const request = route.request();
    if (current && request.isNavigationRequest() && request.url() === current.href) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: current.html });
    }
    return route.continue();
  });
  const found = [];
  for (const [kind, shot] of captures) {
    current = shot;
    for (const width of AUDIT_WIDTHS) {
      await page.setViewportSize({ width, height: width > 600 ? 900 : 844 });
      await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
      await page.goto(shot.href, { waitUntil: 'load' });
      // The scheme the test's own choice fixed gives way to the one emulated here.
      await page.evaluate((source) => {
        document.documentElement.removeAttribute('data-theme');
        if (!window.axe) (0, eval)(source);
      }, AXE_SOURCE);
      for (const scheme of AUDIT_SCHEMES) {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
        const result = await page.evaluate(
          (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
          WCAG_TAGS,
        );
        for (const v of result.violations) {
          const nodes = v.nodes.slice(0, 6).map((n) => {
            const detail = n.any?.[0]?.message || n.failureSummary?.split('\n')[1]?.trim() || '';
            return `      ${n.target.join(' ')}${detail ? `: ${detail}` : ''}`;
          });
          const more = v.nodes.length > 6 ? [`      and ${v.nodes.length - 6} more`] : [];
          found.push([`  ${kind} at ${width} px, ${scheme}: ${v.id} (${v.impact}): ${v.help}`, ...nodes, ...more].join('\n'));
        }
      }
    }
  }
  return found;
}
