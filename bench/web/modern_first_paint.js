// Time to first paint of the newer interface: headless Chromium (Debian's,
// driven by puppeteer-core) loads the root route of the built decoder on
// loopback, each load in a fresh browser context (no cache), and reports the
// median and worst of first paint, first contentful paint and the moment the
// first page's widgets show (the update reply drawn).
//
//     node modern_first_paint.js <travox_decoder> [loads]
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const decoderProgram = path.resolve(process.argv[2]);
const loads = Number(process.argv[3] || 15);

function freePort() {
    return new Promise((resolve) => {
        const s = net.createServer();
        s.listen(0, '127.0.0.1', () => {
            const p = s.address().port;
            s.close(() => resolve(p));
        });
    });
}

function stats(values) {
    const v = values.slice().sort((a, b) => a - b);
    return { median: v[Math.floor(v.length / 2)], worst: v[v.length - 1] };
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'modern-paint-'));
    const port = await freePort();
    fs.writeFileSync(path.join(work, 'Travox_Decoder.ini'), '[Web interface]\nPort=' + port + '\n');
    let out = '';
    const decoder = spawn(decoderProgram, [], {
        cwd: work, env: Object.assign({}, process.env, { USERPROFILE: work }), stdio: ['ignore', 'pipe', 'pipe'],
    });
    decoder.stdout.on('data', (c) => { out += c; });
    for (let i = 0; i < 600 && !out.includes('Opened web server http socket'); ++i) {
        await new Promise((r) => setTimeout(r, 100));
    }
    const browser = await puppeteer.launch({
        executablePath: '/usr/bin/chromium', headless: true, userDataDir: path.join(work, 'chromium'),
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--no-proxy-server', '--disable-dev-shm-usage'],
    });
    const paint = [], contentful = [], ready = [];
    try {
        for (let i = 0; i < loads; ++i) {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setViewport({ width: 1280, height: 900 });
            await page.goto('http://127.0.0.1:' + port + '/', { waitUntil: 'load' });
            await page.waitForFunction(
                () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden),
                { timeout: 30000 });
            const t = await page.evaluate(() => {
                const p = {};
                for (const e of performance.getEntriesByType('paint')) p[e.name] = e.startTime;
                return { paint: p['first-paint'], contentful: p['first-contentful-paint'], ready: performance.now() };
            });
            paint.push(t.paint);
            contentful.push(t.contentful);
            ready.push(t.ready);
            await context.close();
        }
    } finally {
        await browser.close();
        decoder.kill('SIGTERM');
    }
    const f = (s) => s.median.toFixed(1) + ' ms (worst ' + s.worst.toFixed(1) + ' ms)';
    console.log('loads: ' + loads);
    console.log('first paint:             ' + f(stats(paint)));
    console.log('first contentful paint:  ' + f(stats(contentful)));
    console.log('first page shown (about): ' + f(stats(ready)));
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
