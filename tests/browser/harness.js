// Starts the program's development HTTP bridge on a free port with a private data folder, and
// Debian's Chromium headless in a fresh profile, for the browser tests of the pages.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const SOURCE = process.env.KV_SOURCE_DIR || path.resolve(__dirname, '..', '..');
const VELQOR = process.env.KV_VELQOR || path.join(SOURCE, 'build', 'velqor');
const { chromium } = require(path.join(SOURCE, 'third_party', 'node_modules', 'playwright-core'));

function tempDir(tag) {
  const base = process.env.KV_TEST_TMP || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  return fs.mkdtempSync(path.join(base, `browser_${process.pid}_${tag}_`));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    s.on('error', reject);
  });
}

// The program serving the pages; resolves once it has logged its address.
async function startServer() {
  const dir = tempDir('data');
  const port = await freePort();
  const child = spawn(VELQOR, ['--serve', String(port)], {
    env: { PATH: process.env.PATH, HOME: dir, LOCALAPPDATA: dir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('velqor did not start:\n' + log)), 30000);
    child.stderr.on('data', (d) => {
      log += d.toString();
      if (log.includes('开发版界面：')) { clearTimeout(timer); resolve(); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`velqor ended with ${code}:\n${log}`)); });
  });
  child.removeAllListeners('exit');
  return {
    port, dir, url: `http://127.0.0.1:${port}/`, log: () => log,
    stop: () => { try { process.kill(child.pid, 'SIGTERM'); } catch (e) { /* already gone */ } },
  };
}

async function startBrowser() {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-sandbox'],
    viewport: { width: 1480, height: 920 },
    locale: 'zh-CN',
  });
  return context;
}

// A bridge call from the test itself, as a page makes it.
async function api(server, name, args = []) {
  const r = await fetch(server.url + 'api/' + name, { method: 'POST', body: JSON.stringify(args) });
  return r.json();
}

function shot(page, name) {
  const dir = process.env.KV_SCREENSHOTS || tempDir('shots');
  fs.mkdirSync(dir, { recursive: true });
  return page.screenshot({ path: path.join(dir, name + '.png') });
}

module.exports = { SOURCE, startServer, startBrowser, api, shot, tempDir };
