// The maker's pages in a real browser: headless Chromium opens pages served over HTTPS under the
// allowed origins (and a foreign one) and calls the service on loopback with fetch, doing the CORS
// preflight for real. Every check reads what the page saw, or what reached the disk or the storage.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

const PAGE_HOSTS = ['studio.vantrel.ai', 'studio.vantrel.dev', 'hub.vantrel.ai', 'hub.vantrel.dev', 'evil.example'];

const peersDir = process.env.PORTWRIGHT_PEERS_DIR;
const peers = Object.fromEntries(
  fs.readFileSync(path.join(peersDir, 'peers.env'), 'utf8').trim().split('\n')
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));

let work;
let serviceFolder;
let service;
let browser;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForPort(port, limitMs) {
  for (const deadline = Date.now() + limitMs; Date.now() < deadline; await sleep(50)) {
    const connected = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (connected) return;
  }
  throw new Error(`nothing answers on 127.0.0.1:${port}`);
}

function exited(child, limitMs) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    child.once('exit', () => { clearTimeout(timer); resolve(true); });
  });
}

function serviceLog() {
  const logs = path.join(serviceFolder, 'logs');
  return fs.readdirSync(logs).map((name) => fs.readFileSync(path.join(logs, name), 'utf8')).join('');
}

async function openPage(host) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  await page.goto(`https://${host}/`);
  return page;
}

function download(id, url, destination) {
  return { id, url, body: '', path: destination, action: 1 };
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'portwright-browser-'));
  serviceFolder = path.join(work, 'service');
  fs.mkdirSync(serviceFolder);
  const binary = path.join(serviceFolder, 'portwright');
  fs.copyFileSync(process.env.PORTWRIGHT_BINARY, binary);
  fs.chmodSync(binary, 0o755);
  // Downloads reach the maker's domains through nginx as the proxy; uploads go to radosgw directly.
  service = spawn(binary, ['debug'], {
    cwd: work,
    stdio: 'ignore',
    env: { ...process.env, http_proxy: `http://127.0.0.1:${peers.NGINX_PORT}`, no_proxy: '127.0.0.1' },
  });
  await waitForPort(63368, 10_000);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--ignore-certificate-errors',
      `--host-resolver-rules=${PAGE_HOSTS.map((host) => `MAP ${host} 127.0.0.1`).join(', ')}`],
  });
});

after(async () => {
  await browser?.close();
  if (service) {
    service.kill('SIGINT');
    if (!(await exited(service, 5_000))) service.kill('SIGKILL');
  }
  fs.rmSync(work, { recursive: true, force: true });
});

test('a studio page downloads a file and follows it on /progress to the end', { timeout: 60_000 }, async () => {
  const source = randomBytes(256 * 1024);  // at 64 KiB/s from /slow/: about four seconds
  fs.writeFileSync(path.join(peers.NGINX_WWW, 'browser-download.bin'), source);
  const destination = path.join(work, 'downloads', 'browser-download.bin');
  const page = await openPage('studio.vantrel.ai');

  const seen = await page.evaluate((payload) => portwright.follow(payload),
    download('browser-download', 'http://files.vantrel.ai/slow/browser-download.bin', destination));

  assert.deepEqual(seen.result, { status: 200, body: { body: '', success: true } });
  // Unknown until the request has registered the transfer, then forward only.
  const order = ['Unknown', 'Queued', 'Active', 'Complete'];
  const positions = seen.statuses.map((status) => order.indexOf(status));
  assert.ok(positions.every((position, i) => position >= 0 && (i === 0 || position > positions[i - 1])),
    `statuses seen: ${seen.statuses}`);
  assert.ok(seen.statuses.includes('Active'), `statuses seen: ${seen.statuses}`);
  assert.deepEqual(seen.last, { total: source.length, downloaded: source.length, status: 'Complete' });
  assert.ok(fs.readFileSync(destination).equals(source), 'the file on disk differs from the source');
});

test('a hub page uploads a file to the storage server', { timeout: 60_000 }, async () => {
  const key = `browser/upload-${process.pid}.bin`;
  const form = JSON.parse(execFileSync(path.join(process.env.PORTWRIGHT_PEER_SCRIPTS, 'presign-post'),
    [peersDir, '--key', key], { encoding: 'utf8' }));
  const file = path.join(work, 'clip to upload.mov');
  const bytes = randomBytes(300 * 1024);
  fs.writeFileSync(file, bytes);
  const page = await openPage('hub.vantrel.dev');

  const seen = await page.evaluate((payload) => portwright.request(payload),
    { id: 'browser-upload', url: form.url, body: JSON.stringify(form.fields), path: file, action: 2 });

  assert.deepEqual(seen, { status: 200, body: { body: '', success: true } });
  // The storage server accepts some broken forms too: the object read back decides.
  const stored = execFileSync('curl', ['--silent', '--fail', '--noproxy', '*', '--aws-sigv4', 'aws:amz:us-east-1:s3',
    '--user', `${peers.S3_ACCESS_KEY}:${peers.S3_SECRET_KEY}`, '--header', 'x-amz-content-sha256: UNSIGNED-PAYLOAD',
    `http://127.0.0.1:${peers.S3_PORT}/${peers.S3_BUCKET}/${key}`]);
  assert.ok(stored.equals(bytes), 'the stored object differs from the file');
});

test('a foreign page can read no answer and starts no transfer', { timeout: 60_000 }, async () => {
  fs.writeFileSync(path.join(peers.NGINX_WWW, 'browser-foreign.bin'), 'not for evil.example');
  const destination = path.join(work, 'downloads', 'browser-foreign.bin');
  const page = await openPage('evil.example');

  const seen = await page.evaluate(async (payload) => ({
    request: await portwright.request(payload),
    echo: await portwright.echo(),
  }), download('browser-foreign', 'http://files.vantrel.ai/browser-foreign.bin', destination));

  assert.deepEqual(seen, { request: 'blocked', echo: 'blocked' });
  await sleep(500);  // anything the call had started would be logged by now
  assert.ok(!fs.existsSync(destination), 'a transfer ran for the foreign page');
  assert.ok(!serviceLog().includes('browser-foreign'), 'the foreign request reached the transfer code');
});

test('every allowed origin reads /echo', { timeout: 60_000 }, async () => {
  for (const host of PAGE_HOSTS.filter((name) => name !== 'evil.example')) {
    const page = await openPage(host);
    const seen = await page.evaluate(() => portwright.echo());
    assert.deepEqual(seen, { status: 200, body: { version: '2.2.0' } }, host);
  }
});

test('a page sees the failure text of a refused download', { timeout: 60_000 }, async () => {
  const page = await openPage('studio.vantrel.dev');
  const seen = await page.evaluate((payload) => portwright.request(payload),
    download('browser-refused', 'https://files.example.com/file.bin', path.join(work, 'refused.bin')));
  assert.deepEqual(seen, { status: 417, body: { error: 'Downloads are only allowed if they originate from vantrel' } });
});
