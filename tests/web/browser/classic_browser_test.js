// The classic interface in a real browser: headless Chromium (Debian's,
// driven by puppeteer-core; nothing is downloaded) against the decoder's
// tree served by classic_test_host on a free loopback port.
//
//     node classic_browser_test.js <classic_test_host> <screenshot.png>
//
// Checks, each a test of its own:
//   - the frameset, the menu and a settings page load without a console
//     error, a script error or a failed request;
//   - a click on a switch reaches the server: the setting reads back through
//     a JSON request;
//   - a setting whose text holds quotes and backslashes (shown in its label
//     and its field) leaves the page's scripts working, and the text arrives
//     whole in the widget record and the field;
//   - a session that is no longer live (13 newer sessions took the slots
//     while the page was frozen) makes the page say so and load the
//     frameset again, with a new session;
// and keeps a screenshot of the settings page as a test artefact.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { results, sleep, expect, test, httpGet, launchChromium, acceptDialogs, ...common } =
    require('./browser_support.js');

const [hostProgram, shotPath] = process.argv.slice(2);
const SWITCH_ID = 10174;      // "Generate test tone", a switch on the "FM Output" page
const FM_OUTPUT_PAGE = 10191;
const TEXT_ID = 10855;        // "Description (for info only)|%s", a text on the "TRVX" page
const TRVX_PAGE = 11030;
const TRICKY_TEXT = 'say "hi" \\ it\'s \\\\';

let host = null;
let browser = null;
let port = 0;
const problems = [];   // console errors, script errors and failed requests of the pages
let inFlight = 0;      // requests of the pages not yet answered
let work = null;       // the test's own folder: the host's files and the browser's profile

function waitFor(what, condition, timeoutMs = 45000) { return common.waitFor(what, condition, timeoutMs, 50); }

function get(pathAndQuery) { return httpGet(port, pathAndQuery); }

function jsonValue(id) { return common.jsonValue(get, id); }

function startHost(workFolder, profile) {
    return new Promise((resolve, reject) => {
        host = spawn(hostProgram, [workFolder], {
            env: Object.assign({}, process.env, { USERPROFILE: profile }),
            stdio: ['pipe', 'pipe', 'inherit'],
        });
        let out = '';
        host.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /^port (\d+)$/m.exec(out);
            if (match) resolve(Number(match[1]));
        });
        host.on('exit', (code) => reject(new Error('the test host ended early: ' + code)));
    });
}

function within(ms, promise, what) {
    return Promise.race([promise, sleep(ms).then(() => { throw new Error('timed out waiting for ' + what); })]);
}

function frame(page, name) {
    return page.frames().find((f) => f.name() === name);
}

async function openSettingsPage(page, pageId) {
    const left = frame(page, 'left');
    await waitFor('the menu entry of page ' + pageId, () => left.$('a[href^="../left/' + pageId + '?"]'));
    const navigated = new Promise((resolve) => {
        const onFrame = (f) => {
            if (f.name() === 'right' && f.url().includes('/right/' + pageId + ',')) {
                page.off('framenavigated', onFrame);
                resolve(f);
            }
        };
        page.on('framenavigated', onFrame);
    });
    await (await left.$('a[href^="../left/' + pageId + '?"]')).click();
    const right = await within(45000, navigated, 'the settings page ' + pageId + ' to load');
    // Loaded, its widget table read and a first reply of the server shown.
    await waitFor('the settings page of ' + pageId, () => right.evaluate(
        () => typeof WIDGET !== 'undefined' && typeof SERVER_errors !== 'undefined' && OLDSTYLE &&
            WIDGET.some((w) => w && w.view && w.view.length > 0) && SERVER_NEXTDATA === null).catch(() => false));
    await sleep(300);
    return right;
}

async function main() {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'classic-browser-'));
    const workFolder = path.join(work, 'work');
    const profile = path.join(work, 'profile');
    fs.mkdirSync(path.join(workFolder, 'Varkel'), { recursive: true });
    fs.mkdirSync(profile);
    // The separator frame's page, which a deployment keeps beside the program.
    fs.writeFileSync(path.join(workFolder, 'Varkel', 'white.html'), '<html><body bgcolor="#FFFFFF"></body></html>\n');
    port = await startHost(workFolder, profile);

    // A loaded build machine can take its time to start a browser.
    browser = await launchChromium(path.join(work, 'chromium'), { timeout: 120000, protocolTimeout: 120000 });
    const page = await browser.newPage();
    page.setDefaultTimeout(60000);
    page.on('console', (m) => {
        // The browser's own request for the site icon belongs to the newer
        // interface's store, not to these pages.
        if (m.type() === 'error' && !(m.location().url || '').endsWith('/favicon.ico'))
            problems.push('console: ' + m.text() + ' (' + (m.location().url || '') + ')');
    });
    page.on('pageerror', (e) => problems.push('script error: ' + e.message));
    page.on('request', () => inFlight++);
    page.on('requestfinished', () => inFlight--);
    page.on('requestfailed', (r) => {
        inFlight--;
        if (!r.url().endsWith('/favicon.ico')) problems.push('request failed: ' + r.url() + ' ' + r.failure().errorText);
    });
    page.on('response', (r) => {
        if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push('HTTP ' + r.status() + ' ' + r.url());
    });
    const dialogs = acceptDialogs(page);
    await page.setViewport({ width: 1280, height: 900 });

    let right = null;
    await test('the frameset, the menu and a settings page load cleanly', async () => {
        await page.goto('http://127.0.0.1:' + port + '/tw', { waitUntil: 'load' });
        const left = frame(page, 'left');
        expect(left && /\/left\/\?\d+$/.test(left.url()), 'menu frame address ' + (left && left.url()));
        right = await openSettingsPage(page, FM_OUTPUT_PAGE);
        const boxes = await right.evaluate(() => document.querySelectorAll('div.box').length);
        expect(boxes > 5, 'only ' + boxes + ' widget boxes');
        await page.screenshot({ path: shotPath });
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a switch click reaches the server', async () => {
        expect(right !== null, 'no settings page');
        const before = await jsonValue(SWITCH_ID);
        expect(before === '0', 'the switch reads ' + before + ' before the click');
        await (await right.$('#button_' + SWITCH_ID + '_M')).click();
        await waitFor('the switch to read back on', async () => (await jsonValue(SWITCH_ID)) === '1');
        // The page shows it on as well.
        await waitFor('the switch to show on', () => right.evaluate(
            (id) => document.getElementById('button_' + id + '_M').src.includes('web__widget_on'), SWITCH_ID));
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('quotes and backslashes in a setting leave the scripts working', async () => {
        // Typed into the page's own field, so the text takes the update road.
        right = await openSettingsPage(page, TRVX_PAGE);
        const field = await right.$('#string_' + TEXT_ID);
        await field.click({ clickCount: 3 });
        await field.type(TRICKY_TEXT);
        await page.keyboard.press('Tab');
        await waitFor('the text to read back', async () => (await jsonValue(TEXT_ID)) === TRICKY_TEXT);
        // A new page carries the text in its label, its field and its script.
        right = await openSettingsPage(page, TRVX_PAGE);
        const seen = await right.evaluate((id) => ({
            record: WIDGET[id].value,
            field: document.getElementById('string_' + id).value,
            label: WIDGET[id].text.label[0],
        }), TEXT_ID);
        expect(seen.record === TRICKY_TEXT, 'widget record holds ' + JSON.stringify(seen.record));
        expect(seen.field === TRICKY_TEXT, 'text field holds ' + JSON.stringify(seen.field));
        expect(seen.label === 'Description (for info only)', 'caption ' + JSON.stringify(seen.label));
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('an expired session reloads the interface with a new one', async () => {
        const left = frame(page, 'left');
        const oldSession = /\?(\d+)$/.exec(left.url())[1];
        // While the page's scripts stand still it asks nothing, so 13 newer
        // sessions take every slot, its own included.
        const cdp = await page.target().createCDPSession();
        await cdp.send('Debugger.enable');
        const paused = new Promise((resolve) => cdp.once('Debugger.paused', resolve));
        await cdp.send('Debugger.pause');
        await within(30000, paused, 'the page to pause');
        // A request the page sent just before it stood still would find its
        // session again while the newer ones are opened, and keep it live.
        await waitFor('the page\'s requests to be answered', () => inFlight <= 0);
        for (let i = 0; i < 13; i++) {
            const reply = await get('/old_objects.js');
            expect(reply.status === 200, 'a new session was refused');
        }
        const stale = await get('/right/' + TRVX_PAGE + ',800?' + oldSession);
        expect(stale.body.endsWith('Session is no longer active'), 'the old session is still live');
        const reloaded = new Promise((resolve) => {
            const onFrame = (f) => {
                if (f === page.mainFrame()) {
                    page.off('framenavigated', onFrame);
                    resolve();
                }
            };
            page.on('framenavigated', onFrame);
        });
        await cdp.send('Debugger.resume');
        await cdp.send('Debugger.disable');
        await within(45000, reloaded, 'the interface to load again');
        expect(dialogs.includes('Your session has expired'), 'dialogs: ' + JSON.stringify(dialogs));
        const newLeft = await waitFor('the new menu frame', () => {
            const f = frame(page, 'left');
            return f && /\/left\/\?\d+$/.test(f.url()) && !f.url().endsWith('?' + oldSession) ? f : null;
        });
        expect(newLeft.url() !== left.url(), 'the session did not change');
        // The 409 reply itself is the expected news here; nothing else may fail.
        const unexpected = problems.filter((p) => !p.includes('409'));
        expect(unexpected.length === 0, unexpected.join('\n'));
    });
}

main()
    .catch((e) => {
        results.push(['set-up', e]);
        console.log('not ok - set-up: ' + (e && e.stack ? e.stack : e));
    })
    .finally(async () => {
        if (browser) await browser.close().catch(() => {});
        if (host) {
            host.removeAllListeners('exit');
            const ended = host.exitCode !== null ? Promise.resolve() : new Promise((resolve) => host.once('exit', resolve));
            host.stdin.end();
            await Promise.race([ended, sleep(10000)]);
        }
        if (work) fs.rmSync(work, { recursive: true, force: true });
        const failed = results.filter(([, e]) => e !== null).length;
        console.log((results.length - failed) + ' passed, ' + failed + ' failed');
        process.exitCode = failed === 0 && results.length > 0 ? 0 : 1;
    });
