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
//   - the pages declare the character set their bytes are in: "50 µs" and a
//     text with "é" read as such;
//   - a page of another site (another port of this machine) that sends a
//     setting to the decoder and includes its widget script fourteen times
//     neither changes the setting nor ends the browser's session;
//   - on an admitted machine whose browser reaches the decoder by a name
//     (plain http, so the browser sends no Sec-Fetch headers and, for
//     images, frames and scripts, no Origin), a page of another site reads
//     no widget script, not even by hiding its address (no Referer), and
//     changes nothing through an image or a frame; a
//     link on it leads to the interface, which works as ever;
//   - with every WebSocket place taken by other machines' channels, the
//     page carries on over plain requests: a typed description reaches the
//     server, the page asks for a channel at most every ten seconds, and
//     takes one once a place is free;
//   - with password protection on, a browser that has not logged in finds
//     the account page in the menu and nothing else, logs in there (the
//     password box hides what is typed, and the password leaves the page
//     only sealed with a challenge of the server's, never as its digest),
//     then finds every page in the menu without
//     loading anything itself, and after logging out only the account page
//     again;
//   - the user changes its own password on the account editor: the new
//     password and its repetition leave the page only sealed, never as their
//     digest, the change is applied, and the new password logs in;
// and keeps a screenshot of the settings page as a test artefact.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const { results, sleep, expect, test, httpGet, launchChromium, acceptDialogs, takeChannelPlaces, ...common } =
    require('./browser_support.js');

const [hostProgram, shotPath] = process.argv.slice(2);
const SWITCH_ID = 10174;      // "Generate test tone", a switch on the "FM Output" page
const WHITE_LIST_ID = 4121;
const FM_OUTPUT_PAGE = 10191;
const TEXT_ID = 10855;        // "Description (for info only)|%s", a text on the "TRVX" page
const TRVX_PAGE = 11030;
const TRICKY_TEXT = 'say "hi" \\ it\'s \\\\';
const ACCENTED_TEXT = 'Caf\u00e9 \u00e9t\u00e9';
const DEMOD_PAGE = 11495;     // "Demodulated Output"
const DEEMPHASIS_ID = 6672;   // its de-emphasis choice: "None", "50 µs", "75 µs"
const MAIN_PAGE = 10178;
const ACCOUNT_PAGE = 13564;   // the log-in page of a client that has not logged in
const LOGIN_NAME = 13573;     // + client: the log-in name field
const LOGIN_PASSWORD = 13623; // + client
const LOGIN_BUTTON = 13673;   // + client
const LOGGED_IN_AS = 13723;   // + client
const LOGOUT_BUTTON = 13773;  // + client
const USER = 'operator';
const PASSWORD = 'on air';
const NEW_PASSWORD = 'off air';
const ACCOUNTS_PAGE = 13180;   // "User accounts" in the menu
const ACCOUNTS_EDITOR = 13181; // its page below it: the account editor
const NEW_PASSWORD_ID = 13065; // + account: "New Password"
const REPEAT_ID = 13075;       // + account: "New Password (again)"
const APPLY_ID = 13165;        // "Apply changes (BE CAREFUL!)"
// A password sealed with a challenge, as an update request carries it:
// 512 hexadecimal digits, one number each.
const SEALED = /,512(,(4[89]|5[0-7]|9[7-9]|10[0-2])){512}\//g;
const HIDDEN_FRAMES = 14;
const CHANNEL_PLACES = 7;     // WebSocket channels the server holds at once

let host = null;
let browser = null;
let port = 0;
const problems = [];   // console errors, script errors and failed requests of the pages
let work = null;       // the test's own folder: the host's files and the browser's profile

function waitFor(what, condition, timeoutMs = 45000) { return common.waitFor(what, condition, timeoutMs, 50); }

function get(pathAndQuery) { return httpGet(port, pathAndQuery); }

function jsonValue(id) { return common.jsonValue(get, id); }

function setJson(id, value) {
    return get('/json-1/' + encodeURIComponent('{"' + id + '":{"new_value":"' + value + '"}}'));
}

// The digest the page sends for a password: SHA-256 of the user name, ":%=",
// the password and "-7$$".
function passwordDigest(user, password) {
    return crypto.createHash('sha256').update(Buffer.from(user + ':%=' + password + '-7$$', 'latin1')).digest('hex');
}

// Types a text into a field of the settings page and leaves it, so that the
// page sends it; resolves once it has gone out (both times).
async function enterText(right, id, text) {
    const field = await right.$('#string_' + id);
    await field.click({ clickCount: 3 });
    await field.type(text);
    await field.press('Tab');
    await waitFor('the text of ' + id + ' to go out', () => right.evaluate((i) => WIDGET[i].dirty === 0, id));
}

// This browser's client: the one whose log-in fields its page holds.
function ownClient(right) {
    return right.evaluate((first) => {
        for (let c = 1; c <= 30; c++) if (document.getElementById('string_' + (first + c))) return c;
        return -1;
    }, LOGIN_NAME);
}

// The page ids the menu frame offers.
function menuEntries(left) {
    return left.evaluate(() => Array.from(document.querySelectorAll('a[href^="../left/"]'))
        .map((a) => Number(/left\/(\d+)\?/.exec(a.getAttribute('href'))[1])));
}

// Clicks a page's entry in the menu frame and returns once both frames have
// loaded that page (the menu opened at it, the settings page beside it). A
// menu that is still the one before the click may already list what the
// next step looks for, and a click made while the frames still load would
// cut their loads short: each click waits for the loads it started.
async function clickMenuEntry(page, pageId) {
    const leftPath = '/left/' + pageId + '?';
    const frames = await waitFor('the menu and the settings frame', () => {
        const both = [frame(page, 'left'), frame(page, 'right')];
        return both.every((f) => f && !f.detached) ? both : null;
    });
    // The pages being left have drawn themselves: the navigation would cut
    // short an image still on its way (one the page's script has just
    // changed), or a background image of a menu the page has just loaded
    // again (after a log-in its entries are there before their backgrounds,
    // which only the document's load covers).
    await waitFor('the images of the frames', async () => (await Promise.all(frames.map((f) => f.evaluate(
        () => document.readyState === 'complete' && Array.from(document.images).every((i) => i.complete))
        .catch(() => false)))).every(Boolean));
    const loaded = Promise.all(frames.map((f) => within(45000,
        f.waitForNavigation({ waitUntil: 'load', timeout: 60000 }), 'the ' + f.name() + ' frame to load')));
    loaded.catch(() => {});  // taken up below, after the click
    // A click that failed before it reached the page may go again; one whose
    // page was asked for has been made.
    let made = false;
    const onRequest = (r) => { if (r.url().includes(leftPath)) made = true; };
    page.on('request', onRequest);
    try {
        await waitFor('the menu entry of page ' + pageId, async () => {
            if (made) return true;
            const entry = await frames[0].$('a[href^="../left/' + pageId + '?"]').catch(() => null);
            return entry && entry.click().then(() => true, () => made);
        });
    } finally {
        page.off('request', onRequest);
    }
    await loaded;
    const [left, right] = [frame(page, 'left'), frame(page, 'right')];
    expect(left.url().includes(leftPath) && right.url().includes('/right/' + pageId + ','),
           'the frames show ' + left.url() + ' and ' + right.url());
}

async function stopHost() {
    if (!host) return;
    const h = host;
    host = null;
    h.removeAllListeners('exit');
    const ended = h.exitCode !== null ? Promise.resolve() : new Promise((resolve) => h.once('exit', resolve));
    h.stdin.end();
    await Promise.race([ended, sleep(10000)]);
}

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

// Every update text the page sends from now on: over its channel, or over a
// plain request where it has none at the moment (a loaded machine may have
// let the channel's opening fail once). The browser reports both on its own
// connection, after the page has gone on: wait for a text, do not expect it.
async function watchSentUpdates(page) {
    const sent = [];
    const cdp = await page.target().createCDPSession();
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameSent', (e) => sent.push(e.response.payloadData));
    cdp.on('Network.requestWillBeSent', (e) => sent.push(e.request.url));
    return sent;
}

async function openSettingsPage(page, pageId) {
    await clickMenuEntry(page, pageId);
    const right = frame(page, 'right');
    // Loaded, its widget table read and a first reply of the server shown.
    await waitFor('the settings page of ' + pageId, () => right.evaluate(
        () => typeof WIDGET !== 'undefined' && typeof SERVER_errors !== 'undefined' && OLDSTYLE &&
            WIDGET.some((w) => w && w.view && w.view.length > 0) && SERVER_NEXTDATA === null).catch(() => false));
    await sleep(300);
    return right;
}

// Types a text into the description field of its settings page, so that it
// takes the update road, waits until it reads back and opens the page again.
async function typeTextAndOpenAgain(page, text) {
    const right = await openSettingsPage(page, TRVX_PAGE);
    const field = await right.$('#string_' + TEXT_ID);
    await field.click({ clickCount: 3 });
    await field.type(text);
    await page.keyboard.press('Tab');
    await waitFor('the text to read back', async () => (await jsonValue(TEXT_ID)) === text);
    return openSettingsPage(page, TRVX_PAGE);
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
    // The decoder's name on the local network, and another site's.
    browser = await launchChromium(path.join(work, 'chromium'), { timeout: 120000, protocolTimeout: 120000 },
                                   ['--host-resolver-rules=MAP decoder.station.local 127.0.0.1, MAP evil.example 127.0.0.1']);
    const page = await browser.newPage();
    page.setDefaultTimeout(60000);
    page.on('console', (m) => {
        // The browser's own request for the site icon belongs to the newer
        // interface's store, not to these pages.
        if (m.type() === 'error' && !(m.location().url || '').endsWith('/favicon.ico'))
            problems.push('console: ' + m.text() + ' (' + (m.location().url || '') + ')');
    });
    page.on('pageerror', (e) => problems.push('script error: ' + e.message));
    page.on('requestfailed', (r) => {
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
        // A new page carries the text in its label, its field and its script.
        right = await typeTextAndOpenAgain(page, TRICKY_TEXT);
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
        // sessions take every slot, its own included. They stop just before
        // the page sends its next update request: every one it sent before
        // has had its answer, so none can reach the server while the newer
        // sessions are opened, find its session again and keep it live. (A
        // page stopped anywhere else may have a request on its way, and
        // while it stands still it cannot even take that answer in.)
        const script = (await get('/image/varkel.js')).body.split('\n');
        const line = script.findIndex((l) => l.startsWith('function send_request()'));
        expect(line >= 0, 'the update client has no send_request');
        const cdp = await page.target().createCDPSession();
        await cdp.send('Debugger.enable');
        const paused = new Promise((resolve) => cdp.once('Debugger.paused', resolve));
        const { breakpointId } = await cdp.send('Debugger.setBreakpointByUrl',
                                                { urlRegex: '/image/varkel\\.js$', lineNumber: line + 1 });
        const stop = await within(30000, paused, 'the page to stand still before a request');
        await cdp.send('Debugger.removeBreakpoint', { breakpointId });
        expect(stop.callFrames[0].functionName === 'send_request', 'stood still in ' + stop.callFrames[0].functionName);
        for (let i = 0; i < 13; i++) {
            const reply = await get('/old_objects.js');
            expect(reply.status === 200, 'a new session was refused');
        }
        const stale = await get('/right/' + TRVX_PAGE + ',800?' + oldSession);
        expect(stale.body.endsWith('Session is no longer active'), 'the old session is still live');
        // The frameset and both its frames loaded again.
        const reloaded = page.waitForNavigation({ waitUntil: 'load', timeout: 60000 });
        reloaded.catch(() => {});  // taken up below, after the resume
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

    await test('the pages declare the character set of their bytes: "50 \u00b5s" and "\u00e9" read as such', async () => {
        // A new page carries the text in its markup and its script.
        right = await typeTextAndOpenAgain(page, ACCENTED_TEXT);
        const seen = await right.evaluate((id) => ({
            charset: document.characterSet,
            field: document.getElementById('string_' + id).value,
            record: WIDGET[id].value,
        }), TEXT_ID);
        expect(seen.charset === 'UTF-8', 'the settings page reads as ' + seen.charset);
        expect(seen.field === ACCENTED_TEXT && seen.record === ACCENTED_TEXT, 'the text reads ' + JSON.stringify(seen));
        right = await openSettingsPage(page, DEMOD_PAGE);
        const options = await right.evaluate((id) => Array.from(document.getElementById('slider_' + id).options)
            .map((o) => o.textContent), DEEMPHASIS_ID);
        // The micro sign stays the micro sign (not the Greek letter mu).
        expect(options.some((o) => /^50 \u00b5s$/.test(o)), 'de-emphasis choices ' + JSON.stringify(options));
        const menuCharset = await frame(page, 'left').evaluate(() => document.characterSet);
        expect(menuCharset === 'UTF-8', 'the menu reads as ' + menuCharset);
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a page of another site neither steers the decoder nor ends the session', async () => {
        const session = /\?(\d+)$/.exec(frame(page, 'left').url())[1];
        const before = await jsonValue(SWITCH_ID);
        const wanted = before === '1' ? '0' : '1';
        const target = 'http://127.0.0.1:' + port;
        const foreign = http.createServer((request, response) => {
            response.writeHead(200, { 'Content-Type': 'text/html; charset=UTF-8' });
            let body = '<html><body><script>fetch("' + target + '/json-1/" + encodeURIComponent(\'{"' + SWITCH_ID +
                '":{"new_value":"' + wanted + '"}}\'), { mode: "no-cors" }).then(() => { document.title = "sent"; },' +
                ' () => { document.title = "sent"; });</script>';
            for (let i = 0; i < 14; i++) body += '<script src="' + target + '/old_objects.js?0&amp;n=' + i + '"></script>';
            body += '</body></html>';
            response.end(body);
        });
        await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
        const other = await browser.newPage();
        try {
            const scripts = [];
            // The status as the reply came (the browser then drops a refusal
            // that is no script).
            other.on('response', (r) => { if (r.url().includes('/old_objects.js')) scripts.push(r.status()); });
            await other.goto('http://127.0.0.1:' + foreign.address().port + '/', { waitUntil: 'load' });
            await waitFor('the foreign page to send', () => other.evaluate(() => document.title === 'sent'));
            await waitFor('the widget scripts\' replies', () => scripts.length === 14);
            expect(scripts.every((s) => s === 403), 'the widget scripts got ' + scripts);
        } finally {
            await other.close();
            foreign.close();
        }
        expect((await jsonValue(SWITCH_ID)) === before, 'the foreign page changed the setting');
        const still = await get('/right/' + TRVX_PAGE + ',800?' + session);
        expect(still.status === 200 && !still.body.includes('Session is no longer active'), 'the session ended');
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a page of another site that names the decoder reads nothing and changes nothing', async () => {
        // The browser's machine: 127.0.0.2, admitted. Its connections reach
        // the decoder through a forwarder that connects from that address.
        await setJson(WHITE_LIST_ID, '127.0.0.2');
        expect((await jsonValue(WHITE_LIST_ID)) === '127.0.0.2', 'the white list was not set');
        const forwarder = net.createServer((socket) => {
            const upstream = net.connect({ host: '127.0.0.1', port, localAddress: '127.0.0.2' });
            socket.pipe(upstream).pipe(socket);
            socket.on('error', () => upstream.destroy());
            upstream.on('error', () => socket.destroy());
        });
        await new Promise((resolve) => forwarder.listen(0, '127.0.0.1', resolve));
        const decoder = 'http://decoder.station.local:' + forwarder.address().port;
        const tone = await jsonValue(SWITCH_ID);
        const wanted = tone === '1' ? '0' : '1';
        const json = (id, value) => decoder + '/json-1/' + encodeURIComponent('{"' + id + '":{"new_value":"' + value + '"}}');
        const foreign = http.createServer((request, response) => {
            response.writeHead(200, { 'Content-Type': 'text/html; charset=UTF-8' });
            response.end('<html><body><img src="' + json(WHITE_LIST_ID, '0.0.0.0/0') + '">' +
                '<iframe src="' + json(SWITCH_ID, wanted) + '"></iframe>' +
                '<script src="' + decoder + '/old_objects.js?-1"></script>' +
                // Without a Referer the browser sends no mark of this page.
                '<script referrerpolicy="no-referrer" src="' + decoder + '/old_objects.js?-1&amp;hidden"></script>' +
                '<a id="link" href="' + decoder + '/tw">the decoder</a>' +
                ('<iframe style="display:none" onload="window.framesLoaded = (window.framesLoaded || 0) + 1" src="' +
                 decoder + '/tw"></iframe>').repeat(HIDDEN_FRAMES) + '</body></html>');
        });
        await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
        const other = await browser.newPage();
        other.setDefaultTimeout(60000);
        try {
            // The image, the frame and the script; the hidden frames of the
            // interface, each answered or failed.
            const answers = [];
            const framesAsked = new Map();
            other.on('response', (r) => {
                if (!r.url().startsWith(decoder)) return;
                const name = new URL(r.url()).pathname.split('/')[1];
                if (name === 'tw') framesAsked.set(r.request(), String(r.status()));
                else answers.push(name + ' ' + r.status());
            });
            other.on('requestfailed', (r) => {
                if (r.url().startsWith(decoder + '/tw')) framesAsked.set(r, r.failure().errorText);
            });
            await other.goto('http://evil.example:' + foreign.address().port + '/', { waitUntil: 'load' });
            await waitFor('the decoder\'s replies', () => answers.length >= 4);
            expect(answers.every((a) => a.endsWith(' 403')), 'the decoder answered ' + answers);
            // The hidden frames of the interface (a Referer alone names the
            // other site) got the page that loads the interface as this
            // site's own, which the browser does not show in another site's
            // frame: none of them went on to the interface.
            await waitFor('the hidden frames to load',
                () => other.evaluate((n) => window.framesLoaded === n, HIDDEN_FRAMES));
            const framed = other.frames().filter((f) => f !== other.mainFrame()).map((f) => f.url());
            const outcomes = Array.from(framesAsked.values());
            expect(outcomes.length > 0 && outcomes.every((o) => o === '200' || o === 'net::ERR_BLOCKED_BY_RESPONSE'),
                'the hidden frames were answered ' + outcomes);
            expect(framed.every((u) => !u.startsWith(decoder + '/tw')) &&
                   framed.filter((u) => u.startsWith('chrome-error:')).length === HIDDEN_FRAMES,
                'the hidden frames show ' + framed);
            const declared = await other.evaluate(() => typeof GUI_INDEX !== 'undefined' || typeof WIDGET !== 'undefined');
            expect(!declared, 'the page read the widget script');
            expect((await jsonValue(WHITE_LIST_ID)) === '127.0.0.2', 'the page changed the white list');
            expect((await jsonValue(SWITCH_ID)) === tone, 'the page switched the test tone');

            // A link followed from that page: its Referer names the other
            // site, so the decoder sends the browser on to load the
            // interface as this site's own page; the interface loads, and its
            // own pages load their scripts. Every session slot may still be
            // in use by this machine's earlier pages (used within the last
            // seconds): the machine of the browser is then told to try again
            // later, as a user would.
            await waitFor('a session for the browser\'s machine', async () => {
                if (!other.url().startsWith('http://evil.example')) {
                    await other.goto('http://evil.example:' + foreign.address().port + '/', { waitUntil: 'load' });
                }
                await other.click('#link');
                const shown = await waitFor('the interface or the refusal', async () => {
                    if (frame(other, 'left')) return 'interface';
                    const text = await other.content().catch(() => '');
                    return text.includes('Every web session is in use by another address') ? 'refused' : null;
                });
                return shown === 'interface';
            });
            const left = await waitFor('the menu frame', () => frame(other, 'left'));
            await waitFor('the menu', async () => (await menuEntries(left).catch(() => [])).length > 0);
            const right = await openSettingsPage(other, FM_OUTPUT_PAGE);
            expect(right.url().startsWith(decoder), 'the settings page came from ' + right.url());
        } finally {
            await other.close();
            foreign.close();
            forwarder.close();
            await setJson(WHITE_LIST_ID, '');
        }
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('with every channel place taken by other machines the page works on over plain requests', async () => {
        // Other machines take every place, two at most each; the server
        // refuses the next before the switch. The page left gives its channel
        // back as it goes, but the server may see that close after the other
        // machines' channels: then one place is still the page's, and comes
        // free for the new tab. Every place must be the other machines'.
        await page.goto('about:blank');
        await setJson(WHITE_LIST_ID, '127.0.0.0/8');
        // A try short of that gives its places back at once, so that a wait
        // that runs out holds none for the tests after it.
        let places = null;
        await waitFor('every channel place taken by the other machines', async () => {
            places = await takeChannelPlaces('ws://127.0.0.1:' + port + '/websocket');
            if (places.held.length === CHANNEL_PLACES) return true;
            places.release();
            return false;
        });
        const tab = await browser.newPage();
        tab.setDefaultTimeout(60000);
        const tabProblems = [];
        tab.on('pageerror', (e) => tabProblems.push('script error: ' + e.message));
        acceptDialogs(tab);
        try {
            expect(places.refusal === '503, retry after 10', 'a channel beyond the places: ' + places.refusal);
            // Every opening the page asks for.
            const attempts = [];
            const cdp = await tab.target().createCDPSession();
            await cdp.send('Network.enable');
            cdp.on('Network.webSocketCreated', () => attempts.push(Date.now()));
            await tab.goto('http://127.0.0.1:' + port + '/tw', { waitUntil: 'load' });
            // From the settings page's load on: the page before it may have
            // asked once more as it went.
            attempts.length = 0;
            const right = await openSettingsPage(tab, TRVX_PAGE);
            const field = await right.$('#string_' + TEXT_ID);
            await field.click({ clickCount: 3 });
            await field.type(ACCENTED_TEXT + ' B');
            await tab.keyboard.press('Tab');
            await waitFor('the description to read back', async () => (await jsonValue(TEXT_ID)) === ACCENTED_TEXT + ' B');
            // Long enough for two more tries.
            await waitFor('25 s of the page', () => attempts.length > 0 && Date.now() - attempts[0] >= 25000, 60000);
            const span = Date.now() - attempts[0];
            console.log('# ' + attempts.length + ' channel openings in ' + span + ' ms');
            expect(attempts.length <= 2 + Math.floor(span / 10000),
                   attempts.length + ' channel openings in ' + span + ' ms');
            expect(!(await right.evaluate(() => WEBSOCKET_open)), 'the page holds a channel');
            // A place given back: the page takes it at its next try.
            places.held.pop().terminate();
            await waitFor('the page\'s channel', () => right.evaluate(() => WEBSOCKET_open && SERVER_NEXTDATA === null));
            expect(tabProblems.length === 0, tabProblems.join('\n'));
        } finally {
            places.release();
            await tab.close();
            await setJson(WHITE_LIST_ID, '');
        }
    });

    await test('with password protection the classic interface logs in and out', async () => {
        // The page leaves first: once the host is gone it would give up on
        // the connection and load itself again, maybe just as it is sent to
        // the new host, cancelling that.
        await page.goto('about:blank');
        await stopHost();
        // The settings file is named after the program.
        fs.writeFileSync(path.join(profile, path.basename(hostProgram) + '.ini'),
            '[User rights]\nPassword protection on=1\nNumber of active passwords=2\nPassword protection on 1=1\n' +
            'User name 1=' + USER + '\nPassword 1=' + passwordDigest(USER, PASSWORD) +
            '\nAccess: Admin 1=Edit\nAccess: Settings 1=Edit\n');
        port = await startHost(workFolder, profile);
        problems.length = 0;
        await page.goto('http://127.0.0.1:' + port + '/tw', { waitUntil: 'load' });
        let left = await waitFor('the menu frame', () => frame(page, 'left'));
        await waitFor('the menu', async () => (await menuEntries(left).catch(() => [])).length > 0);
        let menu = await menuEntries(left);
        expect(JSON.stringify(menu) === JSON.stringify([MAIN_PAGE, ACCOUNT_PAGE]), 'menu before the log-in ' + menu);

        right = await openSettingsPage(page, ACCOUNT_PAGE);
        // This browser's own log-in fields: no other client's are on its page.
        const client = await right.evaluate((first) => {
            for (let c = 1; c <= 30; c++) if (document.getElementById('string_' + (first + c))) return c;
            return -1;
        }, LOGIN_NAME);
        expect(client > 0, 'no log-in fields on the account page');
        const name = await right.$('#string_' + (LOGIN_NAME + client));
        await name.click({ clickCount: 3 });
        await name.type(USER);
        await page.keyboard.press('Tab');
        // A user name set (again) voids the password salted with it: the
        // page sends a text in two requests, one at a time, so the password
        // goes after both.
        await waitFor('the name to go out', () => right.evaluate(
            (id) => WIDGET[id].value === 'operator' && WIDGET[id].dirty === 0, LOGIN_NAME + client));
        const sent = await watchSentUpdates(page);
        const password = await right.$('#string_' + (LOGIN_PASSWORD + client));
        const boxType = await password.evaluate((e) => e.type);
        expect(boxType === 'password', 'the password box is of type ' + boxType);
        await password.click({ clickCount: 3 });
        await password.type(PASSWORD);
        await page.keyboard.press('Tab');
        await waitFor('the log-in button to open', () => right.evaluate(
            (id) => WIDGET[id].active && WIDGET[id].enabled, LOGIN_BUTTON + client));
        await waitFor('a sealed password to go out', () => sent.some((t) => new RegExp(SEALED.source).test(t)));
        expect(!sent.some((t) => t.includes(Array.from(Buffer.from(PASSWORD)).join(','))), 'the password went out');
        // Nor the digest, which would log in whoever copies it: it goes
        // sealed with a challenge of the server's, 512 hexadecimal digits.
        const digest = Array.from(Buffer.from(passwordDigest(USER, PASSWORD))).join(',');
        expect(!sent.some((t) => t.includes(digest)), 'the digest went out');
        const before = await right.evaluate(() => GUI_INDEX);
        await (await right.$('#button_' + (LOGIN_BUTTON + client) + '_M')).click();
        // The page asks only for the boxes it shows: the log-in button goes
        // out of effect. The menu offers every page by itself.
        await waitFor('the log-in to be taken', () => right.evaluate((id) => !WIDGET[id].active, LOGIN_BUTTON + client));
        await waitFor('the menu of the logged-in client', async () => {
            left = frame(page, 'left');
            const m = left ? await menuEntries(left).catch(() => []) : [];
            return m.includes(FM_OUTPUT_PAGE) && m.includes(TRVX_PAGE);
        });
        // The account page, loaded again, says who is in.
        right = await openSettingsPage(page, ACCOUNT_PAGE);
        const shown = await right.evaluate((as, out, logIn) => ({
            as: document.getElementById('string_' + as) && document.getElementById('string_' + as).value,
            logOut: document.getElementById('button_' + out + '_M') !== null,
            logIn: document.getElementById('button_' + logIn + '_M') !== null,
        }), LOGGED_IN_AS + client, LOGOUT_BUTTON + client, LOGIN_BUTTON + client);
        expect(shown.as === USER && shown.logOut && !shown.logIn, 'the account page shows ' + JSON.stringify(shown));
        // The log-in moved the session to an id of its own: the one before
        // has no rights any more.
        const after = await right.evaluate(() => GUI_INDEX);
        expect(after !== before, 'the session kept its id ' + before);
        const oldStatus = await new Promise((resolve, reject) => http.get(
            { host: '127.0.0.1', port, path: '/json' + before + '/%7B%7D' },
            (r) => { r.resume(); resolve(r.statusCode); }).on('error', reject));
        expect(oldStatus === 409, 'the id before the log-in got ' + oldStatus);
        // The pages it offers open.
        right = await openSettingsPage(page, FM_OUTPUT_PAGE);
        const boxes = await right.evaluate(() => document.querySelectorAll('div.box').length);
        expect(boxes > 5, 'only ' + boxes + ' widget boxes after the log-in');

        right = await openSettingsPage(page, ACCOUNT_PAGE);
        await waitFor('the log-out button to open', () => right.evaluate(
            (id) => WIDGET[id].active && WIDGET[id].enabled, LOGOUT_BUTTON + client));
        await (await right.$('#button_' + (LOGOUT_BUTTON + client) + '_M')).click();
        await waitFor('the log-out to be taken', () => right.evaluate(
            (id) => !WIDGET[id].active, LOGOUT_BUTTON + client));
        await waitFor('the menu of a client that has not logged in', async () => {
            left = frame(page, 'left');
            const m = await menuEntries(left).catch(() => []);
            return JSON.stringify(m) === JSON.stringify([MAIN_PAGE, ACCOUNT_PAGE]);
        });
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a new password set on the account editor goes out sealed and logs in', async () => {
        right = await openSettingsPage(page, ACCOUNT_PAGE);
        let client = await ownClient(right);
        expect(client > 0, 'no log-in fields on the account page');
        const logIn = async (password) => {
            await enterText(right, LOGIN_NAME + client, USER);
            await enterText(right, LOGIN_PASSWORD + client, password);
            await waitFor('the log-in button to open', () => right.evaluate(
                (id) => WIDGET[id].active && WIDGET[id].enabled, LOGIN_BUTTON + client));
            await (await right.$('#button_' + (LOGIN_BUTTON + client) + '_M')).click();
            await waitFor('the menu of the logged-in client', async () => {
                const m = await menuEntries(frame(page, 'left')).catch(() => []);
                return m.includes(FM_OUTPUT_PAGE);
            });
        };
        await logIn(PASSWORD);
        // The editor is a page below "User accounts" in the menu.
        await clickMenuEntry(page, ACCOUNTS_PAGE);
        right = await openSettingsPage(page, ACCOUNTS_EDITOR);
        const sent = await watchSentUpdates(page);
        // The operator's row is account 1; the apply is authorised by the
        // user entered in this client's own log-in fields below the rows.
        await enterText(right, NEW_PASSWORD_ID + 1, NEW_PASSWORD);
        await enterText(right, REPEAT_ID + 1, NEW_PASSWORD);
        await enterText(right, LOGIN_NAME + client, USER);
        await enterText(right, LOGIN_PASSWORD + client, PASSWORD);
        const sealedSent = () => new Set(sent.flatMap((t) => t.match(SEALED) || []));
        await waitFor('the three typed passwords to go out sealed', () => sealedSent().size >= 3);
        const digest = Array.from(Buffer.from(passwordDigest(USER, NEW_PASSWORD))).join(',');
        expect(!sent.some((t) => t.includes(digest)), 'the new password\'s digest went out');
        expect(!sent.some((t) => t.includes(Array.from(Buffer.from(NEW_PASSWORD)).join(','))), 'the password went out');
        await (await right.$('#button_' + APPLY_ID + '_M')).click();
        // The change logs the client out: the password it logged in with is
        // no more. The new one logs in.
        await waitFor('the menu of a client that has not logged in', async () => {
            const m = await menuEntries(frame(page, 'left')).catch(() => []);
            return JSON.stringify(m) === JSON.stringify([MAIN_PAGE, ACCOUNT_PAGE]);
        });
        right = await openSettingsPage(page, ACCOUNT_PAGE);
        client = await ownClient(right);
        await logIn(NEW_PASSWORD);
        expect(problems.length === 0, problems.join('\n'));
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
