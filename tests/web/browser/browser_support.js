// What the browser tests share: waiting, a small test runner, plain HTTP
// requests to the server under test, a setting read back through a JSON
// request, the server's WebSocket places taken by other machines, and
// headless Chromium (Debian's, driven by puppeteer-core).
'use strict';

const http = require('http');
const puppeteer = require('puppeteer-core');

const results = [];   // [name, error or null] of each test run

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Polls until the condition gives a true value and returns that value.
async function waitFor(what, condition, timeoutMs, pollMs) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const value = await condition();
        if (value) return value;
        if (Date.now() > end) throw new Error('timed out waiting for ' + what);
        await sleep(pollMs);
    }
}

function expect(condition, message) {
    if (!condition) throw new Error(message);
}

async function test(name, body) {
    try {
        await body();
        results.push([name, null]);
        console.log('ok - ' + name);
    } catch (e) {
        results.push([name, e]);
        console.log('not ok - ' + name + ': ' + (e && e.stack ? e.stack : e));
    }
}

// A GET on 127.0.0.1 (from the loopback address `from`, as another machine
// would, when given): the status and the body (read as Latin-1). Rejects
// when the request fails or, with timeoutMs, takes longer.
function httpGet(port, pathAndQuery, timeoutMs = 0, from = undefined) {
    return new Promise((resolve, reject) => {
        const options = { host: '127.0.0.1', port, path: pathAndQuery, agent: false, localAddress: from };
        const request = http.get(options, (response) => {
            let body = '';
            response.setEncoding('latin1');
            response.on('data', (chunk) => { body += chunk; });
            response.on('end', () => resolve({ status: response.statusCode, body }));
        });
        request.on('error', reject);
        if (timeoutMs > 0) request.setTimeout(timeoutMs, () => request.destroy());
    });
}

// A setting as the remote-control client reads it back, through `get`.
async function jsonValue(get, id) {
    const reply = await get('/json-1/' + encodeURIComponent('{"' + id + '":{}}'));
    const match = new RegExp('"' + id + '": \\{[^}]*"value": "((?:[^"\\\\]|\\\\.)*)"').exec(reply.body);
    // The reply's texts are UTF-8.
    return match ? JSON.parse('"' + Buffer.from(match[1], 'latin1').toString('utf8') + '"') : undefined;
}

// Debian's Chromium, headless, with a profile of its own and no network
// service of its own; `options` adds to or overrides the launch options,
// `extraArgs` adds to its command line.
function launchChromium(userDataDir, options = {}, extraArgs = []) {
    return puppeteer.launch(Object.assign({
        executablePath: '/usr/bin/chromium',
        headless: true,
        userDataDir,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--no-proxy-server', '--disable-dev-shm-usage']
            .concat(extraArgs),
    }, options));
}

// The messages of the page's dialogs, each accepted.
function acceptDialogs(page) {
    const dialogs = [];
    page.on('dialog', async (d) => {
        dialogs.push(d.message());
        await d.accept();
    });
    return dialogs;
}

// Takes every WebSocket place of the server at `url` that is left, with
// channels of other machines (127.0.0.2 on, two to each, the most one
// address may hold). Returns the channels that opened (a ping every ten
// seconds keeps them from being closed as idle) and what became of the
// first that did not: its HTTP status and Retry-After, or its close code.
async function takeChannelPlaces(url) {
    const WebSocket = require('ws');
    const held = [];
    for (;;) {
        const socket = new WebSocket(url, { localAddress: '127.0.0.' + (2 + (held.length >> 1)) });
        // A channel that answers a ping is one of the server's places.
        const outcome = await new Promise((resolve) => {
            socket.on('open', () => socket.ping());
            socket.on('pong', () => resolve('open'));
            socket.on('unexpected-response', (request, response) => {
                resolve(response.statusCode + ', retry after ' + response.headers['retry-after']);
                request.destroy();
            });
            socket.on('close', (code) => resolve('closed with ' + code));
            socket.on('error', () => {});
        });
        if (outcome !== 'open') {
            const keepAlive = setInterval(() => held.forEach((s) => s.ping()), 10000);
            const release = () => {
                clearInterval(keepAlive);
                for (const s of held) s.terminate();
            };
            return { held, refusal: outcome, release };
        }
        held.push(socket);
        if (held.length >= 20) throw new Error('the server takes every channel');
    }
}

module.exports = { results, sleep, waitFor, expect, test, httpGet, jsonValue, launchChromium, acceptDialogs,
                   takeChannelPlaces };
