// Shared pieces of the browser tests: the real service on a free loopback port
// with temp folders, and Debian's Chromium driven by playwright-core.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BINARY = process.env.MELVO_BINARY;
const BUILD_DIR = process.env.MELVO_BUILD_DIR || os.tmpdir();

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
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
async function openSettings(browser, service, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) =>
    requests.push({ method: r.method(), url: r.url(), headers: r.headers(), body: r.postData() }),
  );
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  await page.goto(`${service.url}/server-config`);
  await page.locator('#form').waitFor({ state: 'visible' });
  return { context, page, requests, pageErrors, saves: () => requests.filter((r) => r.method === 'PUT') };
}

// Clicks "保存" and waits until the button is back (the save has ended).
async function submitAndWait(page) {
  await page.click('#save');
  await page.waitForFunction(() => {
    const button = document.getElementById('save');
    return !button.disabled && button.textContent === '保存';
  });
}

// The visible text of a message line, or null while it is hidden.
async function shownText(page, selector) {
  const el = page.locator(selector);
  return (await el.isVisible()) ? el.textContent() : null;
}

module.exports = { BUILD_DIR, startService, launchBrowser, openSettings, submitAndWait, shownText };
