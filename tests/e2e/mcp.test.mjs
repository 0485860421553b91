// The assistant tool server against the official TypeScript client over Streamable HTTP: the
// fourteen tools with their input schemas, every tool called with valid arguments, refusals of
// invalid ones (stored nothing, audited nothing), and a foreign origin refused; then the
// protocol's own conformance suite in server mode, one scenario at a time.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer } from './harness.mjs';

const TOOLS = [
  'search_projects', 'get_project', 'list_active_projects', 'list_recent_versions', 'find_missing_assets',
  'check_release_readiness', 'list_upcoming_deadlines', 'search_catalog_by_mood', 'search_catalog_by_bpm',
  'search_catalog_by_key', 'get_marketing_plan', 'create_marketing_draft', 'create_release_checklist_draft',
  'create_sync_pitch_draft',
];

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Waits until the tool server accepts connections.
async function waitForPort(port) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    if (Date.now() > deadline) throw new Error(`tool server did not listen on ${port}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function cookieOf(res, name) {
  for (const c of res.headers.getSetCookie()) {
    if (c.startsWith(`${name}=`)) return c.slice(name.length + 1).split(';')[0];
  }
  return undefined;
}

// Sets up the administrator and creates one project through the web pages, as the producer would.
async function createProject(base) {
  const setupPage = await fetch(`${base}/setup`);
  let csrf = cookieOf(setupPage, 'corvalane_csrf');
  const post = (path, fields, cookies) => fetch(`${base}${path}`, {
    method: 'POST',
    redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', Cookie: cookies },
    body: new URLSearchParams({ ...fields, csrf_token: csrf }).toString(),
  });
  const setup = await post('/setup', { username: 'mara', password: 'correct horse battery',
    password_confirm: 'correct horse battery' }, `corvalane_csrf=${csrf}`);
  assert.equal(setup.status, 303);
  const session = cookieOf(setup, 'corvalane_session');
  csrf = cookieOf(setup, 'corvalane_csrf') ?? csrf;
  const created = await post('/projects/new', { working_title: 'Glass Horizon', genre: 'House', bpm: '120',
    musical_key: 'A minor' }, `corvalane_csrf=${csrf}; corvalane_session=${session}`);
  assert.equal(created.status, 303);
  const id = created.headers.get('location').split('/').pop();
  assert.match(id, /^[0-9a-f-]{32,36}$/);
  return id;
}

const CONFORMANCE = path.resolve('node_modules/@modelcontextprotocol/conformance/dist/index.js');
const SCENARIOS = ['server-initialize', 'ping', 'tools-list', 'dns-rebinding-protection'];

function runConformance(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [CONFORMANCE, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    child.on('exit', (code) => resolve({ code, output }));
  });
}

let server;
let mcpUrl;
let client;
let projectId;
let results;

before(async () => {
  const mcpPort = await freePort();
  server = await startServer({ CORVALANE_MCP_ENABLED: 'true', CORVALANE_MCP_PORT: String(mcpPort) });
  await waitForPort(mcpPort);
  mcpUrl = `http://127.0.0.1:${mcpPort}/mcp`;
  projectId = await createProject(server.base);
  client = new Client({ name: 'corvalane-e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(mcpUrl)));
});

after(async () => {
  await client?.close();
  await server?.stop();
  if (results) rmSync(results, { recursive: true, force: true });
});

test('the client negotiates a session with the server identity', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'Corvalane', version: '0.2.1' });
  assert.match(client.getInstructions(), /^Read-only and draft-only tools over a local Corvalane catalog\./);
  assert.ok(client.getServerCapabilities().tools);
  assert.match(server.output(), new RegExp(`MCP server enabled: http://127\\.0\\.0\\.1:${new URL(mcpUrl).port}`));
});

test('tools/list answers the fourteen tools in order with their input schemas', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), TOOLS);
  const schema = (name) => tools.find((t) => t.name === name).inputSchema;
  assert.deepEqual(schema('search_catalog_by_bpm'), {
    type: 'object',
    properties: { min_bpm: { type: 'number' }, max_bpm: { type: 'number' } },
    required: ['min_bpm', 'max_bpm'],
    additionalProperties: false,
  });
  assert.deepEqual(schema('list_recent_versions').properties, { limit: { type: 'integer', default: 10 } });
  assert.deepEqual(schema('list_active_projects').properties, {});
  for (const t of tools) {
    assert.equal(typeof t.description, 'string');
    assert.ok(!('session' in t.inputSchema.properties), t.name);
  }
});

test('every tool answers valid arguments with its result', async () => {
  const call = async (name, args = {}) => {
    const res = await client.callTool({ name, arguments: args });
    assert.equal(res.isError, false, `${name}: ${JSON.stringify(res.content)}`);
    assert.deepEqual(JSON.parse(res.content[0].text), res.structuredContent.result);
    return res.structuredContent.result;
  };
  const found = await call('search_projects', { query: 'prj-0001' });
  assert.deepEqual(found.map((p) => p.id.replaceAll('-', '')), [projectId.replaceAll('-', '')]);
  const project = await call('get_project', { project_id: projectId });
  assert.equal(project.working_title, 'Glass Horizon');
  assert.equal(project.bpm, 120);
  assert.equal(project.artist, null);
  assert.equal((await call('list_active_projects')).length, 1);
  assert.deepEqual(await call('list_recent_versions', { limit: 5 }), []);
  assert.deepEqual(await call('find_missing_assets'), []);
  assert.deepEqual(await call('list_upcoming_deadlines', { days: 7 }), []);
  assert.deepEqual(await call('search_catalog_by_mood', { mood: 'dreamy' }), []);
  assert.equal((await call('search_catalog_by_bpm', { min_bpm: 120, max_bpm: 120 })).length, 1);
  assert.equal((await call('search_catalog_by_key', { musical_key: 'a minor' })).length, 1);
  const draft = await call('create_marketing_draft', { project_id: projectId, draft_type: 'instagram_caption' });
  assert.equal(draft.title, 'Instagram Caption -- Glass Horizon');
  const pitch = await call('create_sync_pitch_draft', { project_id: projectId });
  assert.equal(pitch.status, 'draft');
  const plan = await call('get_marketing_plan', { project_id: projectId });
  assert.deepEqual(plan.drafts.map((d) => d.type), ['instagram_caption', 'sync_pitch']);
  const created = await call('create_release_checklist_draft',
    { project_id: projectId, release_type: 'streaming_single', title: 'Glass Horizon' });
  assert.ok(created.checks.length > 0);
  const checked = await call('check_release_readiness', { release_id: created.release_id });
  assert.equal(checked.title, 'Glass Horizon');
  assert.equal(checked.checks.length, created.checks.length);
  assert.equal(await call('get_project', { project_id: '00000000-0000-4000-8000-000000000000' }), null);
});

test('invalid arguments fail the call and store nothing', async () => {
  const before = (await client.callTool({ name: 'get_marketing_plan', arguments: { project_id: projectId } }))
    .structuredContent.result;
  const cases = [
    ['get_project', { project_id: 'PRJ-0001' }, /not a valid project id/],
    ['create_marketing_draft', { project_id: projectId, draft_type: 'billboard' }, /not a valid marketing draft type/],
    ['create_release_checklist_draft', { project_id: projectId, release_type: 'cassette', title: 'X' },
      /not a valid release type/],
    ['search_catalog_by_bpm', { min_bpm: 'slow', max_bpm: 100 }, /must be a number/],
    ['list_recent_versions', { limit: 2.5 }, /must be an integer/],
    ['search_projects', {}, /Missing required argument 'query'/],
  ];
  for (const [name, args, message] of cases) {
    const res = await client.callTool({ name, arguments: args });
    assert.equal(res.isError, true, name);
    assert.match(res.content[0].text, message);
  }
  await assert.rejects(client.callTool({ name: 'delete_everything', arguments: {} }), /Unknown tool/);
  const afterwards = (await client.callTool({ name: 'get_marketing_plan', arguments: { project_id: projectId } }))
    .structuredContent.result;
  assert.deepEqual(afterwards, before);
});

test('a foreign origin is refused and opens no session', async () => {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'x', version: '1' } } });
  const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
  const evilOrigin = await fetch(mcpUrl, { method: 'POST', body,
    headers: { ...headers, Origin: 'http://evil.example' } });
  assert.equal(evilOrigin.status, 403);
  assert.equal(evilOrigin.headers.get('mcp-session-id'), null);
  const get = await fetch(mcpUrl, { headers: { Accept: 'text/event-stream' } });
  assert.equal(get.status, 405);
  const own = await fetch(mcpUrl, { method: 'POST', body, headers: { ...headers, Origin: new URL(mcpUrl).origin } });
  assert.equal(own.status, 200);
  assert.ok(own.headers.get('mcp-session-id'));
});

for (const scenario of SCENARIOS) {
  test(`conformance scenario ${scenario}`, async () => {
    results ??= mkdtempSync(path.join(os.tmpdir(), 'corvalane-conformance-'));
    const { code, output } = await runConformance(['server', '--url', mcpUrl, '--scenario', scenario, '-o', results]);
    assert.equal(code, 0, output);
    assert.match(output, /Passed: (\d+)\/\1, 0 failed/, output);
    assert.doesNotMatch(output, /FAILURE/, output);
  });
}
