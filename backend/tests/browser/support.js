// Shared pieces of the browser tests: the real service on a free loopback port
// with temp folders, and Debian's Chromium driven by playwright-core.
'use strict';

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { before, after, afterEach } = require('node:test');
const { chromium } = require('playwright-core');

const BINARY = process.env.MELVO_BINARY;
const BUILD_DIR = process.env.MELVO_BUILD_DIR || os.tmpdir();

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// Claims a port for this process until it ends: a file named for it, made
// only if it does not exist, holding this process's id. Probing alone is not
// enough: the test files run at the same time, two may find one port free at
// once, and the one whose service loses the bind would talk to the other's.
// A claim whose process has gone is taken over.
const CLAIMS = path.join(os.tmpdir(), 'melvo-browser-test-ports');
const claimed = [];
process.on('exit', () => {
  for (const file of claimed) fs.rmSync(file, { force: true });
});

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

function claimPort(port) {
  fs.mkdirSync(CLAIMS, { recursive: true });
  const file = path.join(CLAIMS, String(port));
  for (let tries = 0; tries < 2; tries++) {
    try {
      fs.writeFileSync(file, String(process.pid), { flag: 'wx' });
      claimed.push(file);
      return true;
    } catch (e) {
      if (e.code !== 'EEXIST') return false;
      const owner = Number(fs.readFileSync(file, 'utf8'));
      if (owner && processAlive(owner)) return false;
      fs.rmSync(file, { force: true });
    }
  }
  return false;
}

// From 26000 up to below the kernel's ephemeral range (32768 and up by
// default), so that no outgoing connection (of this file's browser or of the
// other test files running at the same time) can hold it before the service
// takes it; the integration tests take theirs below 26000.
async function freePort() {
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = 26000 + Math.floor(Math.random() * 6000);
    if (claimPort(port) && (await portIsFree(port))) return port;
  }
  throw new Error('no free port');
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// A fake upstream (a model provider, a music server) on a free loopback port.
// `answer({ method, url, headers, body })` (url a URL) gives the reply as
// { status, json } or { status, body } (plain text), or 'hang': the
// connection stays open without a reply until close(). Every request is kept
// in `requests` in the same form.
async function startFakeServer(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const request = {
        method: req.method,
        url: new URL(req.url, 'http://fake.invalid'),
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      requests.push(request);
      const reply = answer(request);
      if (reply === 'hang') return;
      const json = reply.json !== undefined;
      res.writeHead(reply.status ?? 200, {
        'Content-Type': json ? 'application/json' : 'text/plain; charset=utf-8',
      });
      res.end(json ? JSON.stringify(reply.json) : (reply.body ?? ''));
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Starts the binary with only the variables given here (plus PATH and HOME),
// so that NAVIDROME_* and AI_* of the caller's shell never leak in. `config`,
// when given, is written as documents/config.json before start.
async function startService({ config, env = {} } = {}) {
  if (!BINARY) throw new Error('MELVO_BINARY is not set');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'melvo-browser-'));
  const documents = path.join(dir, 'documents');
  fs.mkdirSync(documents);
  fs.mkdirSync(path.join(dir, 'static'));
  if (config !== undefined) {
    const text = typeof config === 'string' ? config : JSON.stringify(config, null, 2) + '\n';
    fs.writeFileSync(path.join(documents, 'config.json'), text);
  }
  const port = await freePort();
  const child = spawn(BINARY, [], {
    env: {
      PATH: process.env.PATH || '/usr/bin:/bin',
      HOME: dir,
      DOCUMENTS_DIR: documents,
      FALLBACK_CONFIG_PATH: path.join(dir, 'var', 'config.json'),
      STATIC_DIR: path.join(dir, 'static'),
      LISTEN_ADDR: `127.0.0.1:${port}`,
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    log += chunk;
  });
  let exited = false;
  child.once('exit', () => {
    exited = true;
  });

  const service = {
    dir,
    documents,
    url: `http://127.0.0.1:${port}`,
    log: () => log,
    readConfig: (file = path.join(documents, 'config.json')) => JSON.parse(fs.readFileSync(file, 'utf8')),
    stop() {
      if (!exited) child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  const deadline = Date.now() + 10000;
  while (!(await portAnswers(port))) {
    if (exited || Date.now() > deadline) {
      service.stop();
      throw new Error(`service did not start:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  return service;
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-dev-shm-usage',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Opens the settings page and waits until its first load has ended. Every
// request the page makes is recorded in `requests` (method, URL, headers, body).
// `beforeGoto(page)` may route requests or install a clock before the page
// opens; `waitForForm` false returns without waiting for the first load.
async function openSettings(browser, service, contextOptions = {}, { beforeGoto, waitForForm = true } = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) =>
    requests.push({ method: r.method(), url: r.url(), headers: r.headers(), body: r.postData() }),
  );
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  if (beforeGoto) await beforeGoto(page);
  await page.goto(`${service.url}/server-config`);
  if (waitForForm) await page.locator('#form').waitFor({ state: 'visible' });
  const only = (method, pathname) =>
    requests.filter((r) => r.method === method && new URL(r.url).pathname === pathname);
  return { context, page, requests, pageErrors, saves: () => only('PUT', '/api/config'), only };
}

// The hooks of one test file: a browser for the file, and the services and
// pages of each test torn down as soon as it ends. `setUp` starts a service
// and opens the settings page on it; `later` registers more cleanup.
function useBrowser() {
  let browser;
  const cleanups = [];
  before(async () => {
    browser = await launchBrowser();
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  });
  after(async () => {
    if (browser) await browser.close();
  });
  const later = (cleanup) => cleanups.push(cleanup);
  async function setUp(serviceOptions, contextOptions, openOptions) {
    const service = await startService(serviceOptions);
    later(() => service.stop());
    const opened = await openSettings(browser, service, contextOptions, openOptions);
    later(() => opened.context.close());
    return { service, ...opened };
  }
  return { setUp, later, browser: () => browser };
}

// Holds requests of `method` to `pathname` until release() lets them go on to
// the service. Resolves `arrived` when the first one is held.
async function holdRequests(page, method, pathname) {
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let arrived;
  const arrival = new Promise((resolve) => {
    arrived = resolve;
  });
  await page.route(
    (url) => url.pathname === pathname,
    async (route) => {
      if (route.request().method() !== method) return route.fallback();
      arrived();
      await released;
      return route.continue().catch(() => {});
    },
  );
  return { release, arrived: arrival };
}

// Fakes the page's clock, stopped: its timers fire only when the test moves
// it on (page.clock.fastForward), however long the steps between take on a
// busy machine.
async function stoppedClock(page) {
  // A pause may only move the clock forwards, hence a time well ahead.
  await page.clock.pauseAt(Date.now() + 60000);
}

// Changes the service's own reply to GET /api/config with `edit(data)`.
async function editLoadReply(page, edit) {
  await page.route('**/api/config', async (route) => {
    if (route.request().method() !== 'GET') return route.fallback();
    const reply = await route.fetch();
    const data = await reply.json();
    edit(data);
    return route.fulfill({ response: reply, json: data });
  });
}

// A stored configuration file with the AI section filled from `ai`.
const storedConfig = (overrides = {}, ai = {}) => ({
  serverUrl: 'http://10.0.0.1:4533',
  username: 'alice',
  password: 'pw',
  ...overrides,
  aiRecommendation: { enabled: false, provider: 'openai', apiUrl: '', apiKey: '', model: '', ...ai },
});

// Clicks "保存" and waits until the save has ended (the button is no longer
// busy; it may stay disabled when the reload after the save failed).
async function submitAndWait(page) {
  await page.click('#save');
  await page.waitForFunction(() => {
    const button = document.getElementById('save');
    return button.getAttribute('aria-busy') !== 'true' && button.textContent === '保存';
  });
}

// The visible text of a message line, or null while it is hidden.
async function shownText(page, selector) {
  const el = page.locator(selector);
  return (await el.isVisible()) ? el.textContent() : null;
}

// A Navidrome with one account (alice / pw), which says error 40 to anyone
// else; it checks the salted token of a ping.
function fakeNavidrome() {
  const subsonic = { version: '1.16.1', type: 'navidrome', serverVersion: '0.53.3' };
  return ({ url }) => {
    if (url.pathname !== '/rest/ping.view') return { status: 404, body: 'Not Found' };
    const q = url.searchParams;
    const token = crypto.createHash('md5').update('pw' + q.get('s')).digest('hex');
    if (q.get('u') === 'alice' && q.get('t') === token) return { json: { 'subsonic-response': { status: 'ok', ...subsonic } } };
    return { json: { 'subsonic-response': { status: 'failed', ...subsonic, error: { code: 40, message: 'Wrong username or password' } } } };
  };
}

// Clicks a check's button, waits until the check has ended and gives the
// text of its result line.
async function checkText(page, button, result) {
  await page.click(button);
  await page.waitForFunction(
    ([b, r]) => !document.querySelector(b).disabled && !document.querySelector(r).textContent.startsWith('正在测试'),
    [button, result],
  );
  return page.textContent(result);
}

module.exports = {
  fakeNavidrome,
  checkText,
  BUILD_DIR,
  startService,
  startFakeServer,
  launchBrowser,
  openSettings,
  useBrowser,
  holdRequests,
  stoppedClock,
  editLoadReply,
  storedConfig,
  submitAndWait,
  shownText,
};
