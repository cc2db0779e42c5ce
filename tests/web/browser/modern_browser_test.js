// The newer interface in a real browser: headless Chromium (Debian's, driven
// by puppeteer-core; nothing is downloaded) against the built decoder,
// started with a private user folder whose settings file names a free web
// port and a free UDP port, its sound card on a private JACK dummy server and
// a coded stream sent over loopback (modern_browser_harness).
//
//     node modern_browser_test.js <travox_decoder> <modern_browser_harness> <artefact folder>
//
// (TRAVOX_DECODER_LOGS=<folder> keeps each decoder instance's whole output there.)
//
// Checks, each a test of its own:
//   - the root route loads the interface without a console error, a script
//     error or a failed request; the menu follows the description;
//   - every page opens, and a screenshot of each is kept as an artefact;
//   - a switch clicked in the page reads back on through a JSON request;
//   - a receive port changed through the interface: the decoder listens on
//     the new port and the stream sent there moves the receiver display;
//   - the output displays move with the live stream;
//   - a choice, a number and a text changed in the page read back through
//     JSON, and the description becomes the page's title;
//   - a number and a text typed while a channel opens late go out once each,
//     in their order, and read back, whether the channel opens or the page
//     gives it up;
//   - a page under an instance or forwarding prefix loads and updates there;
//   - with every channel place of the server taken by other machines a new
//     tab, refused its channel, shows its values within a second over plain
//     requests and stays with them;
//   - with every session in use by other machines a new tab takes the one
//     used longest ago, and that machine is told its session has ended;
//   - stopping the server shows the overlay; a restart reconnects with a new
//     session;
//   - with password protection the menu holds the log-in page alone until
//     the page logs in: the password leaves the page only sealed with a
//     challenge of the server's, which the server accepts; no request
//     carries its digest, no reply a password, its digest or its stored
//     form;
//   - with every session logged in (this page's and twelve other machines')
//     a new tab shows the server's refusal instead of loading for ever;
//   - an account change that cannot be applied says why on the account
//     editor, where the user to apply it is entered;
//   - the user changes its own password on the account editor: the new
//     password and its repetition leave the page only sealed, never as their
//     digest, the change is applied, and the new password logs in, typed
//     while the server's answers come late (held in the page, the order of a
//     loaded machine): the password's digest is made with the user name
//     typed.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const net = require('net');
const path = require('path');
const os = require('os');
const { results, sleep, expect, test, httpGet, launchChromium, acceptDialogs, takeChannelPlaces, ...common } =
    require('./browser_support.js');

const [decoderProgram, harnessProgram, artefacts] = process.argv.slice(2).map((a) => path.resolve(a));
const SWITCH_ID = 10174;     // "Generate test tone", a switch on the FM output page
const TONE_ID = 10175;       // the test tone's signal, a choice beside the switch
const DELAY_ID = 4648;       // the stream's delay, a number
const TITLE_ID = 10855;      // the decoder's description, a text and the page's title
const PORT_ID = 4647;        // the first receive port
const RECEIVER_ID = 11159;   // the receiver display
const WAVE_ID = 10172;       // an output waveform display
const SPECTRUM_ID = 10251;   // the output spectrum
const WHITE_LIST_ID = 4121;  // the web server's white list
// The account the decoder is restarted with, with its rights to see and
// change everything.
const USER = 'operator';
const PASSWORD = 'on air \u00e9';
const NEW_PASSWORD = 'off air';
const EDIT_PROTECTION_ID = 13054;  // the editor's protection switch
const NEW_PASSWORD_ID = 13065;     // + account: "New Password"
const REPEAT_ID = 13075;           // + account: "New Password (again)"
const APPLY_ID = 13165;            // "Apply changes (BE CAREFUL!)"
// A client's log-in fields, button and display: 13573, 13623, 13673 and
// 13723 + client; "Log out": 13773 + client.
const LOGIN_NAME_ID = 13573;
const LOGOUT_ID = 13773;
// How long the page may wait on the server's password work: the key a
// challenge is sealed for is made at the first log-in after a start, and a
// password's entry, a log-in and an apply each hash or check passwords at a
// memory-hard cost (a quarter second on an idle core) while the settings are
// locked. Loaded (two busy loops on the test's two cores), the sanitized
// build has taken 15 to 25 s from an apply's press to its log line.
const PASSWORD_WORK_MS = 60000;
// A password sealed with a challenge, as an update request carries it:
// 512 hexadecimal digits, one number each.
const SEALED = /,512(,(4[89]|5[0-7]|9[7-9]|10[0-2])){512}\//g;

const problems = [];
let decoder = null;
let harness = null;
let browser = null;
let webPort = 0;
let work = null;       // the test's own folder: the decoder's profile and the browser's

function waitFor(what, condition, timeoutMs = 30000) { return common.waitFor(what, condition, timeoutMs, 100); }

// The digest the interface sends for a password: SHA-256 of the user name,
// ":%=", the password and "-7$$", one byte per character.
function passwordDigest(user, password) {
    return crypto.createHash('sha256').update(Buffer.from(user + ':%=' + password + '-7$$', 'latin1')).digest('hex');
}

// The settings file the decoder starts with: its web port, its sound card on
// the private JACK server, the receive port and, with `protect`, password
// protection with one account besides the administrator's.
function writeSettings(profile, jackName, streamPort, protect) {
    fs.writeFileSync(path.join(profile, 'Travox_Decoder.ini'),
        '[Web interface]\nPort=' + webPort + '\n' +
        (jackName ? '[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n' : '') +
        '[Varkel Travox Decoder]\nVarkel Travox Port=' + streamPort + '\nDelay=0.4\n' +
        (protect ? '[User rights]\nPassword protection on=1\nNumber of active passwords=2\n' +
                   'Password protection on 1=1\nUser name 1=' + USER + '\nPassword 1=' + passwordDigest(USER, PASSWORD) +
                   '\nAccess: Admin 1=Edit\nAccess: Settings 1=Edit\n' : ''));
}

// The menu entries the page shows.
function shownMenu(page) {
    return page.evaluate(() => Array.from(document.querySelectorAll('#twx-menu-left a, #twx-menu-right a'))
        .filter((a) => !a.parentElement.hidden).map((a) => a.textContent || a.title));
}

// Password fields that this client may change, shown on the current page,
// each with the user-name field it is hashed with: [[id, partner], ...].
function passwordFields(page) {
    return page.evaluate(() => {
        const shown = (id) => {
            const e = document.querySelector('#twx-view [data-widget="' + id + '"]');
            return e && e.offsetParent !== null;
        };
        return Object.values(WIDGETS)
            .filter((w) => w.info && w.info.password && w.info.hashWith >= 0 && (w.flags & 7) === 7 &&
                           shown(w.id) && shown(w.info.hashWith))
            .map((w) => [w.id, w.info.hashWith]);
    });
}

// The account editor opened, and the client whose own log-in fields it
// shows. Only a client's own log-in fields count: on a loaded machine the
// page can still show another password field while the editor draws.
async function editorClient(page) {
    await openRoute(page, '/users/edit');
    const fields = await waitFor('the log-in fields on the editor', () => passwordFields(page).then((p) => {
        const own = p.filter(([id]) => id >= 13623 && id < 14515);
        return own.length > 0 ? own : null;
    }));
    return fields[0][0] - 13623;
}

// Types a text into a widget's field and leaves it with Enter.
async function enterText(page, id, text) {
    // A field the page holds read-only until the server's reply makes it
    // writable takes no keys: the repetition of a new password is writable
    // only once the password went out, which a loaded machine answers late.
    const field = await waitFor('widget ' + id + ' to take text', async () => {
        const input = await (await shownWidget(page, id)).$('input');
        if (input && !(await input.evaluate((e) => e.readOnly || e.disabled))) return input;
        return null;
    }, PASSWORD_WORK_MS, 50);
    await field.click({ clickCount: 3 });
    await field.type(text);
    await field.press('Enter');
}

// Runs in the page before its own scripts: armed with a text, it holds the
// server's replies from the request that carries it on (over the channel or
// plain requests alike) until freed, then lets them go in their order. The
// order a loaded machine gives at random: the page goes on while the
// server's answer to what it sent has not come.
function holdReplies() {
    const hold = { marker: null, held: false, waiting: [] };
    let release = () => {};
    let released = Promise.resolve();
    const carries = (text) => {
        if (hold.held || hold.marker === null || typeof text !== 'string' || !text.includes(hold.marker)) return;
        hold.marker = null;
        hold.held = true;
        released = new Promise((resolve) => { release = resolve; });
    };
    hold.arm = (marker) => { hold.marker = marker; };
    hold.free = () => {
        hold.held = false;
        release();
        for (const deliver of hold.waiting.splice(0)) deliver();
    };
    const Channel = window.WebSocket;
    window.WebSocket = class extends Channel {
        send(data) {
            carries(data);
            return super.send(data);
        }
        set onmessage(handler) {
            this.addEventListener('message', (event) => {
                if (hold.held) hold.waiting.push(() => handler.call(this, event));
                else handler.call(this, event);
            });
        }
    };
    const plainFetch = window.fetch.bind(window);
    window.fetch = (resource, options) => {
        const url = String(resource);
        if (!url.includes('/update')) return plainFetch(resource, options);
        carries(decodeURI(url));
        const wait = hold.held ? released : null;
        return plainFetch(resource, options).then((answer) => (wait ? wait.then(() => answer) : answer));
    };
    window.twxHold = hold;
}

// Runs in a page before its own scripts: its first channel opening is
// refused (asked at a port where nothing listens: to the page as a full
// server's refusal), its next opening reaches the page only when
// freed (a channel that opens late), and the answer to its second plain
// update request only when freed (a server that answers late).
function holdOpenings(closedPort) {
    const openings = { refusedAt: 0, held: false, free: () => {}, answerHeld: false, freeAnswer: () => {} };
    const Channel = window.WebSocket;
    let made = 0;
    window.WebSocket = class extends Channel {
        constructor(url, protocols) {
            made += 1;
            super(made === 1 ? String(url).replace(/\/\/[^/]+\//, '//127.0.0.1:' + closedPort + '/') : url, protocols);
            if (made === 1) this.addEventListener('close', () => { openings.refusedAt = Date.now(); });
            this.holdOpening = made === 2;
        }
        set onopen(handler) {
            this.addEventListener('open', (event) => {
                if (!this.holdOpening) return handler.call(this, event);
                openings.held = true;
                openings.free = () => {
                    openings.held = false;
                    openings.free = () => {};
                    if (this.readyState === Channel.OPEN) handler.call(this, event);
                };
            });
        }
    };
    const plainFetch = window.fetch.bind(window);
    let plainUpdates = 0;
    window.fetch = (resource, options) => {
        if (!String(resource).includes('/update') || ++plainUpdates !== 2) return plainFetch(resource, options);
        // Read whole and without the page's time limit, which the hold is not.
        return plainFetch(resource, Object.assign({}, options, { signal: undefined }))
            .then((r) => r.arrayBuffer().then((body) => new Response(body, { status: r.status, statusText: r.statusText })))
            .then((answer) => new Promise((resolve) => {
                openings.answerHeld = true;
                openings.freeAnswer = () => {
                    openings.answerHeld = false;
                    resolve(answer);
                };
            }));
    };
    window.twxOpenings = openings;
}

function freePort(type) {
    return new Promise((resolve, reject) => {
        if (type === 'udp') {
            const s = dgram.createSocket('udp4');
            s.on('error', reject);
            s.bind(0, '0.0.0.0', () => {
                const p = s.address().port;
                s.close(() => resolve(p));
            });
        } else {
            const s = net.createServer();
            s.on('error', reject);
            s.listen(0, '0.0.0.0', () => {
                const p = s.address().port;
                s.close(() => resolve(p));
            });
        }
    });
}

// Whether something listens on a UDP port (binding it fails).
function udpInUse(port) {
    return new Promise((resolve) => {
        const s = dgram.createSocket('udp4');
        s.on('error', () => resolve(true));
        s.bind(port, '0.0.0.0', () => s.close(() => resolve(false)));
    });
}

// A request to the decoder; status 0 when it fails (the decoder may be
// stopped on purpose) or takes longer than 10 s.
function get(pathAndQuery) { return httpGet(webPort, pathAndQuery, 10000).catch(() => ({ status: 0, body: '' })); }

function jsonValue(id) { return common.jsonValue(get, id); }

function setJson(id, value) {
    return get('/json-1/' + encodeURIComponent('{"' + id + '":{"new_value":"' + value + '"}}'));
}

// Other machines that keep sessions of their own in use: each asks for
// pathOf(from, its session or undefined) every 200 ms (null: nothing this
// time); a page load's reply opens its session, which `opened` (when given)
// may replace by the one it goes on with; a reply 409 ends it (counted in
// `ended`) and the next load opens another.
function keepSessions(machines, pathOf, opened = null) {
    const kept = { sessions: new Map(), ended: 0, keeping: true };
    const loop = (async () => {
        while (kept.keeping) {
            for (const from of machines) {
                const known = kept.sessions.get(from);
                const where = pathOf(from, known);
                if (where === null) continue;
                const reply = await httpGet(webPort, where, 10000, from).catch(() => ({ status: 0, body: '' }));
                const found = /GUI_INDEX = "(\d+)"/.exec(reply.body);
                if (found) {
                    const session = opened ? await opened(from, found[1]) : found[1];
                    if (session) kept.sessions.set(from, session);
                } else if (reply.status === 409) {
                    kept.sessions.delete(from);
                    ++kept.ended;
                }
            }
            await sleep(200);
        }
    })();
    kept.stop = () => {
        kept.keeping = false;
        return loop;
    };
    return kept;
}

// Logs a new session of another machine in as the pages do (README: the
// password's digest sealed with a challenge of the session, naming the id to
// go on with): {session, client}, null when it was not logged in.
async function logInAt(from, session) {
    const at = (p) => httpGet(webPort, p, PASSWORD_WORK_MS, from).catch(() => ({ status: 0, body: '' }));
    const json = (s, members) => at('/json' + s + '/' + encodeURIComponent(JSON.stringify(members)));
    const names = {};
    for (let c = 1; c < 31; ++c) names[LOGIN_NAME_ID + c] = {};
    const mine = /"(\d+)": \{ "enabled": "1", "active": "1"/.exec((await json(session, names)).body);
    if (!mine) return null;
    const client = Number(mine[1]) - LOGIN_NAME_ID;
    const issued = await at('/login_key?' + session);
    if (issued.status !== 200) return null;
    const { n, e, challenge } = JSON.parse(issued.body);
    const b64 = (hex) => Buffer.from(hex.length % 2 ? '0' + hex : hex, 'hex').toString('base64url');
    const key = crypto.createPublicKey({ key: { kty: 'RSA', n: b64(n), e: b64(e) }, format: 'jwk' });
    const next = 1 + crypto.randomInt(0x7ffffffe);
    const sealed = crypto.publicEncrypt({ key, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' },
        Buffer.from(challenge + passwordDigest(USER, PASSWORD) + next.toString(16).padStart(8, '0'), 'latin1'));
    await json(session, { [LOGIN_NAME_ID + client]: { new_value: USER },
                          [LOGIN_NAME_ID + 50 + client]: { new_value: sealed.toString('hex') } });
    await json(session, { [LOGIN_NAME_ID + 100 + client]: {} });
    const shown = await json(String(next), { [LOGIN_NAME_ID + 150 + client]: {} });
    return shown.body.includes('"value": "' + USER + '"') ? { session: String(next), client } : null;
}

function startHarness() {
    return new Promise((resolve, reject) => {
        harness = spawn(harnessProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
        let out = '';
        harness.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /^jack (\S+)$/m.exec(out);
            if (match) resolve(match[1] === '-' ? null : match[1]);
        });
        harness.on('exit', (code) => reject(new Error('the harness ended early: ' + code)));
    });
}

// Sends seconds of the tone stream to a UDP port; resolves when all is sent.
function sendStream(port, seconds) {
    return new Promise((resolve) => {
        const onData = (chunk) => {
            if (String(chunk).includes('sent')) {
                harness.stdout.off('data', onData);
                resolve();
            }
        };
        harness.stdout.on('data', onData);
        harness.stdin.write('send ' + port + ' ' + seconds + '\n');
    });
}

// Sends seconds of the tone stream to a UDP port while `seen` is false, and
// whether it came true. The harness codes the whole stream before the first
// packet leaves, which a loaded machine took up to 88 s to do: what the
// stream shows is watched until a while after its last packet has gone out,
// not for a time from the request.
async function watchWhileStreaming(port, seconds, seen) {
    let sentAt = null;
    const streaming = sendStream(port, seconds).then(() => { sentAt = Date.now(); });
    let shown = false;
    while (!(shown = await seen()) && (sentAt === null || Date.now() - sentAt < 12000)) await sleep(100);
    await streaming;
    return shown;
}

let decoderOutput = '';
const endedUnasked = [];  // the output of each instance that ended while in use
// With TRAVOX_DECODER_LOGS naming a folder, each instance's whole output goes
// to a file of its own there, with how it ended: the end of the last
// instance, which a failure prints, does not tell what an earlier one did.
let decoderInstances = 0;
function keepDecoderLog(child) {
    const folder = process.env.TRAVOX_DECODER_LOGS;
    if (!folder) return;
    fs.mkdirSync(folder, { recursive: true });
    const log = fs.createWriteStream(path.join(folder, 'decoder-' + (++decoderInstances) + '.log'));
    const stamp = () => new Date().toISOString() + ' ';
    log.write(stamp() + 'started, pid ' + child.pid + '\n');
    child.stdout.on('data', (chunk) => log.write(chunk));
    child.stderr.on('data', (chunk) => log.write(chunk));
    child.on('exit', (code, signal) => log.end(stamp() + 'ended: code ' + code + ', signal ' + signal + '\n'));
}

function startDecoder(profile, jackName) {
    const env = Object.assign({}, process.env, { USERPROFILE: profile, ASAN_OPTIONS: 'detect_leaks=0' });
    if (jackName) {
        env.JACK_DEFAULT_SERVER = jackName;
        env.JACK_NO_START_SERVER = '1';
    }
    decoderOutput = '';
    decoder = spawn(decoderProgram, [], { env, cwd: profile, stdio: ['ignore', 'pipe', 'pipe'] });
    decoder.stdout.on('data', (chunk) => { decoderOutput += chunk; });
    decoder.stderr.on('data', (chunk) => { decoderOutput += chunk; });
    keepDecoderLog(decoder);
    const d = decoder;
    const ended = new Promise((resolve) => d.on('exit', (code, signal) => {
        // An instance that ends while the test still uses it (a crash, or
        // an exit of its own) is said at once, with its output: the next
        // start replaces what a failure prints at the end.
        if (decoder === d) {
            decoder = null;
            const text = decoderOutput;
            const said = 'the decoder ended unasked (code ' + code + ', signal ' + signal + ')';
            console.log('# ' + said);
            endedUnasked.push('--- ' + said + ', its output (last part) ---\n' + text.slice(-4000));
        }
        resolve(code);
    }));
    decoder.ended = ended;
    return waitFor('the decoder\'s web server', () => decoderOutput.includes('Opened web server http socket on port'),
                   90000);
}

async function stopDecoder() {
    if (!decoder) return;
    const d = decoder;
    decoder = null;
    d.kill('SIGTERM');
    const code = await Promise.race([d.ended, sleep(60000).then(() => 'timeout')]);
    if (code === 'timeout') d.kill('SIGKILL');
}

async function openRoute(page, url) {
    await page.evaluate((u) => {
        const r = twxApp.routes.find((x) => x.path === u);
        twxApp.navigate(r);
    }, url);
    await waitFor('page ' + url, () => page.evaluate(() => document.querySelector('#twx-view .twx-page') !== null));
}

// The widget element of an id once the server has shown it.
async function shownWidget(page, id) {
    await waitFor('widget ' + id + ' to show', () => page.evaluate(
        (i) => { const e = document.querySelector('#twx-view [data-widget="' + i + '"]'); return e && !e.hidden; }, id));
    return page.$('#twx-view [data-widget="' + id + '"]');
}

function frames(page, id) {
    return page.evaluate((i) => {
        const e = document.querySelector('#twx-view [data-widget="' + i + '"]');
        return e ? Number(e.dataset.frames || 0) : -1;
    }, id);
}

// Pixels of a display's canvas that are lit (or, with `green`, the green
// marks of packets received directly).
function litPixels(page, id, green) {
    return page.evaluate((i, g) => {
        const c = document.querySelector('#twx-view [data-widget="' + i + '"] canvas');
        if (!c || !c.width || !c.height) return 0;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let k = 0; k < data.length; k += 4) {
            if (g ? data[k + 1] > 150 && data[k] < 100 : data[k] + data[k + 1] + data[k + 2] > 60) ++n;
        }
        return n;
    }, id, !!green);
}

async function main() {
    fs.mkdirSync(artefacts, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'modern-browser-'));
    const profile = path.join(work, 'profile');
    fs.mkdirSync(profile);
    webPort = await freePort('tcp');
    const firstPort = await freePort('udp');
    let secondPort = await freePort('udp');
    while (secondPort === firstPort) secondPort = await freePort('udp');
    const jackName = await startHarness();
    writeSettings(profile, jackName, firstPort, false);
    await startDecoder(profile, jackName);

    browser = await launchChromium(path.join(work, 'chromium'));
    const page = await browser.newPage();
    page.setDefaultTimeout(30000);
    let watching = true;  // outages are provoked at the end: their errors are expected
    page.on('console', (m) => {
        if (watching && m.type() === 'error') problems.push('console: ' + m.text() + ' (' + (m.location().url || '') + ')');
    });
    page.on('pageerror', (e) => problems.push('script error: ' + e.message));
    page.on('requestfailed', (r) => {
        // A request the page itself gave up (a new address for an image, a
        // navigation) is not a failure of the server.
        if (watching && r.failure().errorText !== 'net::ERR_ABORTED') {
            problems.push('request failed: ' + r.url() + ' ' + r.failure().errorText);
        }
    });
    page.on('response', (r) => {
        if (watching && r.status() >= 400) problems.push('HTTP ' + r.status() + ' ' + r.url());
    });
    const requested = [];
    page.on('request', (r) => requested.push(r.url()));
    const dialogs = acceptDialogs(page);
    const sent = [];  // update texts the page sent over the WebSocket
    const cdp = await page.target().createCDPSession();
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameSent', (e) => sent.push(e.response.payloadData));
    const received = [];  // the server's update replies (binary frames)
    cdp.on('Network.webSocketFrameReceived', (e) => {
        received.push(e.response.opcode === 2 ? Buffer.from(e.response.payloadData, 'base64')
                                              : Buffer.from(e.response.payloadData, 'latin1'));
    });
    await page.setViewport({ width: 1280, height: 900 });
    await page.evaluateOnNewDocument(holdReplies);

    let session = null;
    await test('the root route loads the interface cleanly, its menu from the description', async () => {
        await page.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
        await waitFor('the menu', () => page.evaluate(() => document.querySelectorAll('#twx-menu-left a').length > 3));
        await waitFor('a page', () => page.evaluate(
            () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden)));
        session = await page.evaluate(() => GUI_INDEX);
        expect(/^\d+$/.test(session), 'session ' + session);
        const menu = await shownMenu(page);
        for (const name of ['FM Output', 'Stream', 'Web interface']) expect(menu.includes(name), 'menu ' + menu.join(','));
        expect(await page.evaluate(() => window.twxConnectionStatus.webSocketOpen), 'no WebSocket');
        // The style sheet's own icons are data addresses: nothing leaves the server.
        const outside = requested.filter((u) => !u.startsWith('http://127.0.0.1:' + webPort + '/') &&
                                                !u.startsWith('ws://127.0.0.1:' + webPort + '/') &&
                                                !u.startsWith('data:'));
        expect(outside.length === 0, 'requests elsewhere: ' + outside.join(' '));
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('every page opens; a screenshot of each', async () => {
        const routes = await page.evaluate(() => twxApp.routes.filter((r) => {
            const w = WIDGETS[r.entry.page];
            return w && (w.flags & 1);
        }).map((r) => r.path));
        expect(routes.length >= 8, 'pages ' + routes.join(' '));
        for (const url of routes) {
            await openRoute(page, url);
            await sleep(400);
            await page.screenshot({ path: path.join(artefacts, 'modern' + url.replace(/\//g, '_') + '.png'), fullPage: true });
        }
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a switch clicked in the page reads back through JSON', async () => {
        expect((await jsonValue(SWITCH_ID)) === '0', 'the switch is on before the click');
        await openRoute(page, '/ioconfig/soundcards');
        const box = await shownWidget(page, SWITCH_ID);
        await (await box.$('input')).click();
        await waitFor('the switch to read back on', async () => (await jsonValue(SWITCH_ID)) === '1', 15000);
        expect(await page.evaluate((i) => document.querySelector('[data-widget="' + i + '"] input').checked, SWITCH_ID),
               'the page does not show it on');
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a port changed through the interface: the decoder receives on it', async () => {
        await openRoute(page, '/stream');
        const box = await shownWidget(page, PORT_ID);
        const field = await box.$('input.twx-field');
        await field.click({ clickCount: 3 });
        await field.type(String(secondPort));
        await field.press('Enter');
        await waitFor('the port to read back', async () => (await jsonValue(PORT_ID)) === String(secondPort), 15000);
        await waitFor('the new port to listen', () => udpInUse(secondPort), 15000);
        await waitFor('the old port to close', async () => !(await udpInUse(firstPort)), 15000);
        // The stream sent there moves the receiver display.
        await shownWidget(page, RECEIVER_ID);
        expect((await litPixels(page, RECEIVER_ID, true)) === 0, 'packets shown before the stream');
        const before = await frames(page, RECEIVER_ID);
        const shown = await watchWhileStreaming(secondPort, 6, async () =>
            (await litPixels(page, RECEIVER_ID, true)) > 20 && (await frames(page, RECEIVER_ID)) > before + 5);
        expect(shown, 'the receiver display shows no packets (green ' + (await litPixels(page, RECEIVER_ID, true)) +
               ', frames ' + before + ' to ' + (await frames(page, RECEIVER_ID)) + ')');
        await page.screenshot({ path: path.join(artefacts, 'modern_stream_live.png'), fullPage: true });
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('the output displays move with the live stream', async () => {
        if (!jackName) throw new Error('no JACK server: the output does not play');
        await openRoute(page, '/ioconfig/soundcards');
        await shownWidget(page, WAVE_ID);
        const wave0 = await frames(page, WAVE_ID);
        const spectrum0 = await frames(page, SPECTRUM_ID);
        let waveMoved = false;
        let spectrumMoved = false;
        let shot = false;
        await watchWhileStreaming(secondPort, 6, async () => {
            waveMoved ||= (await frames(page, WAVE_ID)) > wave0 + 5 && (await litPixels(page, WAVE_ID)) > 50;
            spectrumMoved ||= (await frames(page, SPECTRUM_ID)) > spectrum0 + 5 &&
                              (await litPixels(page, SPECTRUM_ID)) > 20;
            if (waveMoved && spectrumMoved && !shot) {
                shot = true;
                await page.screenshot({ path: path.join(artefacts, 'modern_output_live.png'), fullPage: true });
            }
            return waveMoved && spectrumMoved;
        });
        expect(waveMoved, 'the waveform does not move with the stream');
        expect(spectrumMoved, 'the spectrum does not move with the stream');
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a choice, a number and a text changed in the page read back through JSON', async () => {
        // The test tone's signal is open to change while the tone is on.
        await openRoute(page, '/ioconfig/soundcards');
        const select = await waitFor('the signal choice to open', async () => {
            const e = await (await shownWidget(page, TONE_ID)).$('select:not([disabled])');
            return e && (await e.evaluate((x) => x.options.length > 1)) ? e : null;
        }, 15000);
        const [value, text] = await select.evaluate((e) => {
            const o = Array.from(e.options).find((x) => !x.disabled && x.value !== e.value);
            return [o.value, o.textContent.trim()];
        });
        await select.select(value);
        await waitFor('the choice to read back', async () => (await jsonValue(TONE_ID)) === text, 15000);

        await openRoute(page, '/stream');
        for (const [id, typed, readBack] of [[DELAY_ID, '0.5', (v) => Math.abs(Number(v) - 0.5) < 1e-6],
                                             [TITLE_ID, 'Studio B \u00e9', (v) => v === 'Studio B \u00e9']]) {
            const field = await (await shownWidget(page, id)).$('input.twx-field');
            await field.click({ clickCount: 3 });
            await field.type(typed);
            await field.press('Enter');
            await waitFor('widget ' + id + ' to read back', async () => readBack(await jsonValue(id)), 15000)
                .catch(async (e) => { throw new Error(e.message + ': ' + JSON.stringify(await jsonValue(id))); });
        }
        // The description is the page's title.
        await waitFor('the title', () => page.evaluate(() => document.title === 'Studio B \u00e9'), 15000);
        expect(problems.length === 0, problems.join('\n'));
    });

    // A tab whose first channel is refused goes on over plain
    // requests and asks for a channel again two seconds on, with the answer
    // to a plain request: a number typed while that answer is held goes in
    // the request that waits for the channel's opening, held too, while a
    // text is typed. The channel then opens, or the page gives it up (after
    // 10,000 frames without it, some three minutes: the test counts most of
    // them for it) and goes on over plain requests. Each typed entry goes
    // out once, in the order typed, and reads back.
    for (const [ending, delay, title] of [['opens', '0.6', 'Studio C'], ['is given up', '0.7', 'Studio D']]) {
        await test('what is typed while a channel opens reaches the server once, in order, when the channel ' + ending,
                   async () => {
            const tab = await browser.newPage();
            const tabProblems = [];
            tab.on('pageerror', (e) => tabProblems.push('script error: ' + e.message));
            // Typed with the keys into the field focused, not clicked: the
            // page held half drawn may still move its fields.
            const type = async (id, text) => {
                const field = await (await shownWidget(tab, id)).$('input.twx-field');
                await field.evaluate((e) => { e.focus(); e.select(); });
                await tab.keyboard.type(text);
                await tab.keyboard.press('Enter');
            };
            try {
                await tab.evaluateOnNewDocument(holdOpenings, await freePort('tcp'));
                const outgoing = [];
                const tabNetwork = await tab.target().createCDPSession();
                await tabNetwork.send('Network.enable');
                tabNetwork.on('Network.webSocketFrameSent', (e) => outgoing.push(e.response.payloadData));
                tabNetwork.on('Network.requestWillBeSent', (e) => {
                    if (e.request.url.includes('/update')) outgoing.push(decodeURI(e.request.url));
                });
                // The first plain answer, which shows the values, comes within
                // the page's pause after the refusal on all but a very loaded
                // machine; else the tab loads again.
                await waitFor('a plain answer held within the pause', async () => {
                    outgoing.length = 0;
                    await tab.goto('http://127.0.0.1:' + webPort + '/stream', { waitUntil: 'load' });
                    const first = await waitFor('a hold', () => tab.evaluate(() => window.twxOpenings.answerHeld ? 'answer'
                        : window.twxOpenings.held ? 'opening' : null));
                    return first === 'answer';
                }, 120000);
                await waitFor('the page\'s pause after the refusal', () => tab.evaluate(
                    () => Date.now() > window.twxOpenings.refusedAt + 2100));
                await type(DELAY_ID, delay);
                await tab.evaluate(() => window.twxOpenings.freeAnswer());
                await waitFor('the channel\'s opening held', () => tab.evaluate(() => window.twxOpenings.held));
                await type(TITLE_ID, title);
                if (ending === 'opens') {
                    await tab.evaluate(() => window.twxOpenings.free());
                } else {
                    await tab.evaluate(() => { window.twxConnectionStatus.framesWaiting = 9990; });
                    await waitFor('the channel given up', () => tab.evaluate(() => !window.twxConnectionStatus.usingWebSocket));
                }
                const readBack = async () => Math.abs(Number(await jsonValue(DELAY_ID)) - Number(delay)) < 1e-6 &&
                                             (await jsonValue(TITLE_ID)) === title;
                await waitFor('both to read back', readBack, 15000).catch(async () => {
                    throw new Error('read back ' + JSON.stringify([await jsonValue(DELAY_ID), await jsonValue(TITLE_ID)]));
                });
                // What the page sent is seen as the browser reports it, which
                // may come after the server applied it: up to a few requests
                // past the text's, where one sent again would be.
                const carrying = (text) => {
                    const fields = ',' + Array.from(Buffer.from(text)).join(',') + '/';
                    return outgoing.flatMap((t, i) => (t.includes(fields) ? [i] : []));
                };
                await waitFor('requests past the text', () => carrying(title).length > 0 &&
                              outgoing.length > carrying(title)[0] + 3, 15000).catch(() => {});
                const [delaySent, titleSent] = [carrying(delay), carrying(title)];
                expect(delaySent.length === 1 && titleSent.length === 1 && delaySent[0] < titleSent[0],
                       'the number went out in requests ' + delaySent + ', the text in ' + titleSent + ' of ' +
                       outgoing.length);
                expect(tabProblems.length === 0, tabProblems.join('\n'));
            } finally {
                await tab.close();
            }
        });
    }

    await test('instance and forwarding prefixes: files, objects.js and updates where they belong', async () => {
        for (const [address, objects, update] of [
            ['/instance2/stream', '/instance2/objects.js', '/instance2/update'],
            ['/proxy/tarnwell/stream', '/proxy/tarnwell/objects.js', '/update']]) {
            requested.length = 0;
            sent.length = 0;
            await page.goto('http://127.0.0.1:' + webPort + address, { waitUntil: 'load' });
            await shownWidget(page, PORT_ID);  // the stream page, from the page's own address
            sent.length = 0;
            const base = 'http://127.0.0.1:' + webPort;
            expect(requested.includes(base + objects), 'requests ' + requested.join(' '));
            const prefix = address.includes('tarnwell') ? '/proxy/tarnwell/' : '/';
            for (const file of ['css/styles.css', 'js/objectsloader-min.js', 'js/dynamic-min.js', 'layout.json']) {
                expect(requested.includes(base + prefix + file), file + ' not from ' + prefix);
            }
            await waitFor('updates', () => sent.length > 0);
            expect(sent.every((t) => t.startsWith(update)), 'updates ' + sent[0]);
        }
        await page.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('with every channel place taken a new tab shows its values over plain requests without waiting for its channel',
               async () => {
        // The page holds one channel; clients of the test on other machines
        // (one address holds two places at most) take the others.
        await waitFor('the page\'s channel', () => page.evaluate(
            () => window.twxConnectionStatus !== undefined && window.twxConnectionStatus.webSocketOpen));
        await setJson(WHITE_LIST_ID, '127.0.0.0/8');
        const places = await takeChannelPlaces('ws://127.0.0.1:' + webPort + '/websocket/');
        const tab = await browser.newPage();
        const tabProblems = [];
        tab.on('pageerror', (e) => tabProblems.push('script error: ' + e.message));
        try {
            expect(places.refusal === '503, retry after 10', 'a channel beyond the places: ' + places.refusal);
            // Refused its channel, it asks again a little later, and shows
            // the values over plain requests meanwhile: its first plain
            // update goes out before its next channel opening, two seconds
            // on. A page that waited for its channel's refusals first sent
            // none before the third (4.1-4.9 s after the load). Told by the
            // order of what the page sends, not by how long a loaded machine
            // takes to load it.
            const tabNetwork = await tab.target().createCDPSession();
            await tabNetwork.send('Network.enable');
            let openings = 0;
            let openingsBeforePlain = -1;
            tabNetwork.on('Network.webSocketCreated', () => { openings += 1; });
            tabNetwork.on('Network.requestWillBeSent', (e) => {
                if (openingsBeforePlain < 0 && e.request.url.includes('/update')) openingsBeforePlain = openings;
            });
            await tab.goto('http://127.0.0.1:' + webPort + '/stream', { waitUntil: 'load' });
            await shownWidget(tab, PORT_ID);
            await tab.screenshot({ path: path.join(artefacts, 'modern_server_busy.png') });
            await waitFor('a plain update request', () => openingsBeforePlain >= 0);
            expect(openingsBeforePlain > 0 && openingsBeforePlain < 3, 'the first plain update went out after ' + openingsBeforePlain +
                   ' channel openings');
            await waitFor('the notice to go', () => tab.evaluate(() => document.getElementById('twx-overlay').hidden));
            // After a few refusals it stays with plain requests.
            await waitFor('plain requests alone', () => tab.evaluate(() => !window.twxConnectionStatus.usingWebSocket));
            expect(tabProblems.length === 0, tabProblems.join('\n'));
        } finally {
            places.release();
            await tab.close();
            await setJson(WHITE_LIST_ID, '');
        }
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('with every session in use by other machines a new tab takes the one used longest ago', async () => {
        // This machine leaves its sessions, and thirteen others take every
        // slot once this machine's have gone unused, and keep using them; one
        // told that its session has ended opens a new one.
        await setJson(WHITE_LIST_ID, '127.0.0.0/8');
        await page.goto('about:blank');
        const machines = Array.from({ length: 13 }, (_, i) => '127.0.0.' + (2 + i));
        const keeper = keepSessions(machines, (from, known) => (known ? '/update' + known + '/' : '/objects.js'));
        const tab = await browser.newPage();
        const tabProblems = [];
        tab.on('pageerror', (e) => tabProblems.push('script error: ' + e.message));
        try {
            await waitFor('every slot taken by the other machines', () => keeper.sessions.size === machines.length,
                          60000);
            const ended = keeper.ended;
            await tab.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
            await waitFor('the interface', () => tab.evaluate(
                () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden))
                .catch(() => false), 30000);
            await waitFor('a machine told that its session has ended', () => keeper.ended > ended, 30000);
            await tab.screenshot({ path: path.join(artefacts, 'modern_sessions_in_use.png') });
            expect(tabProblems.length === 0, tabProblems.join('\n'));
        } finally {
            await keeper.stop();
            await tab.close();
            await setJson(WHITE_LIST_ID, '');
            // Once the other machines have stopped, the interface loads again
            // (the next tests go on with it).
            await waitFor('the interface to load again', async () => {
                await page.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
                return waitFor('a page', () => page.evaluate(
                    () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden)),
                    10000).catch(() => false);
            }, 60000);
            // Its loads refused on the way are no fault of this page.
            problems.length = 0;
        }
    });

    await test('stopping the server shows the overlay; a restart reconnects with a new session', async () => {
        watching = false;
        await waitFor('a page', () => page.evaluate(
            () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden)).catch(() => false));
        await stopDecoder();
        await waitFor('the overlay', () => page.evaluate(() => !document.getElementById('twx-overlay').hidden)
            .catch(() => false), 20000);
        const text = await page.evaluate(() => document.getElementById('twx-overlay').innerText);
        expect(text.includes('Connection Lost'), 'overlay: ' + text);
        await page.screenshot({ path: path.join(artefacts, 'modern_connection_lost.png') });
        // It comes back with password protection on (the next test).
        writeSettings(profile, jackName, secondPort, true);
        await startDecoder(profile, jackName);
        await waitFor('a new session', async () => {
            const s = await page.evaluate(() => typeof GUI_INDEX !== 'undefined' ? GUI_INDEX : null).catch(() => null);
            return s !== null && s !== session;
        }, 60000);
        await waitFor('the overlay to go', () => page.evaluate(() => document.getElementById('twx-overlay').hidden)
            .catch(() => false), 30000);
        await waitFor('a page', () => page.evaluate(
            () => Array.from(document.querySelectorAll('#twx-view [data-widget]')).some((e) => !e.hidden))
            .catch(() => false), 30000);
    });

    await test('with password protection the menu holds the log-in page alone until the page logs in', async () => {
        await page.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
        problems.length = 0;
        watching = true;
        received.length = 0;
        // Not logged in: the log-in page and nothing the client may not see.
        const login = await waitFor('the log-in page', async () => {
            const menu = await shownMenu(page);
            return menu.length > 0 && menu.every((m) => m !== '') && !menu.includes('Stream') &&
                   !menu.includes('FM Output') ? menu : null;
        }).catch(async (e) => {
            throw new Error(e.message + ': menu ' + (await shownMenu(page)).join(','));
        });
        const route = await page.evaluate(() => twxApp.routes.filter((r) => !r.parent && (WIDGETS[r.entry.page].flags & 1))
            .map((r) => r.path));
        expect(route.length === 1, 'pages open to a client not logged in: ' + route.join(' ') + ' (menu ' + login + ')');
        await openRoute(page, route[0]);
        const [id, partner] = (await waitFor('the log-in fields',
                                             () => passwordFields(page).then((p) => (p.length > 0 ? p : null))))[0];
        const name = await (await shownWidget(page, partner)).$('input');
        await name.click({ clickCount: 3 });
        await name.type(USER);
        await name.press('Enter');
        const field = await (await shownWidget(page, id)).$('input');
        expect(await field.evaluate((e) => e.type) === 'password', 'not a password field');
        await page.screenshot({ path: path.join(artefacts, 'modern_account.png'), fullPage: true });
        await field.click();
        sent.length = 0;
        await field.type(PASSWORD);
        await field.press('Enter');
        // The password leaves the page neither as typed nor as its digest,
        // which would log in whoever copies it, but sealed with a challenge
        // of the server's (512 hexadecimal digits); the field forgets it.
        const digest = passwordDigest(USER, PASSWORD);
        await waitFor('the sealed password to go out',
                      () => sent.some((t) => /,512(,(4[89]|5[0-7]|9[7-9]|10[0-2])){512}\//.test(t)), PASSWORD_WORK_MS);
        expect(!sent.some((t) => t.includes(Array.from(Buffer.from(digest)).join(','))), 'the digest went out');
        expect(!sent.some((t) => t.includes(Array.from(Buffer.from('on air')).join(','))), 'the password went out');
        expect(await field.evaluate((e) => e.value) === '', 'the field keeps the password');
        // The button is enabled once the server holds both fields.
        const button = await waitFor('the log-in button', () => page.evaluate(() => Object.values(WIDGETS)
            .filter((w) => w.type === WIDGETTYPE.BUTTON && (w.flags & 7) === 7 && /^Log in/.test(w.label || ''))
            .map((w) => w.id)).then((b) => (b.length === 1 ? b : null)), PASSWORD_WORK_MS);
        await (await (await shownWidget(page, button[0])).$('button')).click();
        // The server took the digest the page made: every page opens.
        await waitFor('the whole menu', async () => {
            const menu = await shownMenu(page);
            return menu.includes('Stream') && menu.includes('FM Output');
        }, PASSWORD_WORK_MS);
        await openRoute(page, '/users');
        await sleep(1000);
        await page.screenshot({ path: path.join(artefacts, 'modern_logged_in_users.png'), fullPage: true });
        // Neither the password nor its digest ever came back, nor the form
        // the server stores it in.
        // A reply's texts hold two characters per little-endian word, first
        // character high: read at both alignments. The user name, which the
        // page shows, is found the same way.
        const readings = (b) => [0, 1].map((from) => {
            const c = Buffer.from(b);
            for (let i = from; i + 1 < c.length; i += 2) [c[i], c[i + 1]] = [c[i + 1], c[i]];
            return c;
        }).concat([b]);
        const carry = (text) => received.some((b) => readings(b).some((r) => r.includes(text)));
        expect(carry('Logged in as') && carry(USER), 'the replies read wrong');
        for (const secret of [digest, '$argon2', 'on air']) expect(!carry(secret), 'a reply carries ' + secret);
        const onPage = await page.evaluate(() => document.body.innerText + ' ' +
            Array.from(document.querySelectorAll('input, textarea')).map((e) => e.value + ' ' + e.placeholder).join(' '));
        expect(!onPage.includes(digest) && !onPage.includes('argon2') && !onPage.includes('on air'),
               'the page shows a password');
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('with every session logged in a new tab shows the server\'s refusal', async () => {
        // This page is logged in; twelve other machines log in too and keep
        // using their sessions: a session somebody is logged in to is never
        // taken for a new one.
        const own = await page.evaluate(() => GUI_INDEX);
        const setOwn = (id, value) => get('/json' + own + '/' +
                                          encodeURIComponent('{"' + id + '":{"new_value":"' + value + '"}}'));
        await setOwn(WHITE_LIST_ID, '127.0.0.0/8');
        const machines = Array.from({ length: 12 }, (_, i) => '127.0.0.' + (20 + i));
        const clients = new Map();
        const keeper = keepSessions(machines, (from, known) => {
            if (known) return clients.has(from) ? '/update' + known + '/' : null;
            return '/objects.js';
        }, async (from, session) => {
            const next = await logInAt(from, session);
            if (next) clients.set(from, next.client);
            return next ? next.session : null;
        });
        const tab = await browser.newPage();
        try {
            await waitFor('every other machine logged in', () => clients.size === machines.length, PASSWORD_WORK_MS);
            const seen = await waitFor('the interface or a refusal', async () => {
                await tab.goto('http://127.0.0.1:' + webPort + '/', { waitUntil: 'load' });
                return waitFor('an answer', () => tab.evaluate(() => {
                    const loading = document.getElementById('twx-loading');
                    if (typeof GUI_INDEX !== 'undefined') return 'loaded';
                    return loading && loading.textContent.includes('Every web session is in use') ? 'refused' : null;
                }), 15000).catch(() => null);
            }, 30000);
            expect(seen === 'refused', 'the new tab ' + seen);
            await tab.screenshot({ path: path.join(artefacts, 'modern_sessions_logged_in.png') });
        } finally {
            await keeper.stop();
            await tab.close();
            // The other machines log out; their sessions may be taken again.
            for (const [from, session] of keeper.sessions) {
                if (clients.has(from)) {
                    await httpGet(webPort, '/json' + session + '/' +
                                  encodeURIComponent('{"' + (LOGOUT_ID + clients.get(from)) + '":{}}'), 10000, from)
                        .catch(() => null);
                }
            }
            await setOwn(WHITE_LIST_ID, '');
        }
    });

    await test('an account change that cannot be applied says why on the account editor', async () => {
        // This client's log-in fields are on the editor: an apply is
        // authorised by the user entered there.
        const client = await editorClient(page);
        const note = 14515 + client;
        expect(!(await page.evaluate((i) => {
            const e = document.querySelector('#twx-view [data-widget="' + i + '"]');
            return e && !e.hidden;
        }, note)), 'the note shows before an apply');
        // Protection switched off in the editor, applied with nobody entered.
        await (await (await shownWidget(page, 13054)).$('input')).click();
        const apply = await shownWidget(page, 13165);
        await waitFor('the apply button', () => apply.$('button:not([disabled])'));
        await (await apply.$('button')).click();
        const shown = await shownWidget(page, note);
        const text = await shown.evaluate((e) => e.innerText);
        expect(text.includes('The entered user does not have the required rights to apply these changes.'),
               'the note reads ' + JSON.stringify(text));
        await page.screenshot({ path: path.join(artefacts, 'modern_apply_refused.png'), fullPage: true });
        expect(problems.length === 0, problems.join('\n'));
    });

    await test('a new password set on the account editor goes out sealed and logs in', async () => {
        const client = await editorClient(page);
        // The test before switched protection off in the editor: on again,
        // or the apply would switch it off.
        const protection = await (await shownWidget(page, EDIT_PROTECTION_ID)).$('input');
        if (!(await protection.evaluate((e) => e.checked))) await protection.click();
        await waitFor('the protection switch on', () => protection.evaluate((e) => e.checked));
        sent.length = 0;
        const requestedFrom = requested.length;
        // The operator's row is account 1; the apply is authorised by the
        // user entered in this client's own log-in fields.
        await enterText(page, NEW_PASSWORD_ID + 1, NEW_PASSWORD);
        await enterText(page, REPEAT_ID + 1, NEW_PASSWORD);
        await enterText(page, 13573 + client, USER);
        await enterText(page, 13623 + client, PASSWORD);
        // Over the channel, or over plain requests while the page has none
        // (a loaded machine's channel may be lost and asked for again).
        const outgoing = () => sent.concat(requested.slice(requestedFrom).filter((u) => u.includes('/update'))
            .map(decodeURI));
        const sealed = () => new Set(outgoing().flatMap((t) => t.match(SEALED) || [])).size;
        await waitFor('the three sealed passwords to go out', () => sealed() >= 3, PASSWORD_WORK_MS)
            .catch(() => { throw new Error(sealed() + ' sealed passwords went out'); });
        const digest = Array.from(Buffer.from(passwordDigest(USER, NEW_PASSWORD))).join(',');
        expect(!outgoing().some((t) => t.includes(digest)), 'the new password\'s digest went out');
        expect(!outgoing().some((t) => t.includes(Array.from(Buffer.from(NEW_PASSWORD)).join(','))),
               'the password went out');
        const apply = await shownWidget(page, APPLY_ID);
        await waitFor('the apply button', () => apply.$('button:not([disabled])'));
        await (await apply.$('button')).click();
        // The change logs the client out (the password it logged in with is
        // no more): the menu holds the log-in page alone, where the new
        // password logs in.
        await waitFor('the log-in page alone', async () => !(await shownMenu(page)).includes('Stream'),
                      PASSWORD_WORK_MS);
        const route = await page.evaluate(() => twxApp.routes.filter((r) => !r.parent && (WIDGETS[r.entry.page].flags & 1))
            .map((r) => r.path));
        await openRoute(page, route[0]);
        const [id, partner] = (await waitFor('the log-in fields',
                                             () => passwordFields(page).then((p) => (p.length > 0 ? p : null))))[0];
        // On a loaded machine the server's answer to the request that shows
        // the fields afresh (the user name still empty) may come after the
        // name was typed, and its answer to the name after the password:
        // that order, held here. The password's digest is made with the name
        // typed, not with the empty one of the answer before: it logs in.
        await page.evaluate((m) => window.twxHold.arm(m), '/' + (partner + 65536).toString(16).toUpperCase() + '/');
        await openRoute(page, route[0]);
        await waitFor('the fields to be asked for afresh', () => page.evaluate(() => window.twxHold.held));
        await page.evaluate((m) => window.twxHold.arm(m), ',' + Array.from(Buffer.from(USER)).join(',') + '/');
        await enterText(page, partner, USER);
        await page.evaluate(() => window.twxHold.free());
        await waitFor('the user name to go out', () => page.evaluate(() => window.twxHold.held));
        await enterText(page, id, NEW_PASSWORD);
        await page.evaluate(() => window.twxHold.free());
        const button = await waitFor('the log-in button', () => page.evaluate(() => Object.values(WIDGETS)
            .filter((w) => w.type === WIDGETTYPE.BUTTON && (w.flags & 7) === 7 && /^Log in/.test(w.label || ''))
            .map((w) => w.id)).then((b) => (b.length === 1 ? b : null)), PASSWORD_WORK_MS);
        await (await (await shownWidget(page, button[0])).$('button')).click();
        await waitFor('the whole menu', async () => (await shownMenu(page)).includes('Stream'), PASSWORD_WORK_MS);
        expect(problems.length === 0, problems.join('\n'));
    });
    expect(dialogs.length === 0, 'dialogs: ' + dialogs.join(' | '));
}

main().catch((e) => {
    results.push(['setup', e]);
    console.log('not ok - setup: ' + (e && e.stack ? e.stack : e));
}).finally(async () => {
    if (browser) await browser.close().catch(() => {});
    await stopDecoder().catch(() => {});
    if (harness) harness.stdin.end();
    if (work) fs.rmSync(work, { recursive: true, force: true });
    const failed = results.filter(([, e]) => e !== null);
    for (const text of endedUnasked) console.log(text);
    if (failed.length > 0) console.log('--- decoder output (last part) ---\n' + decoderOutput.slice(-4000));
    console.log(failed.length === 0 ? '# all passed' : '# ' + failed.length + ' failed');
    process.exit(failed.length === 0 && results.length > 0 ? 0 : 1);
});
