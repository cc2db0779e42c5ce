// What each admitted machine gets of the web server while another one takes
// all it can, measured on the real program with its sound card playing: the
// decoder (an optimised build) on a private JACK dummy server, a coded
// stream sent to it over loopback by modern_browser_harness, password
// protection on, and the machines as loopback addresses 127.0.0.2-4.
//
//     node scripts/web-share-figures.js <travox_decoder> <modern_browser_harness> [seconds]
//
// Prints three figures (each phase lasts `seconds`, 60 by default):
//   1. sessions: 127.0.0.2 opens sessions as fast as it can (four processes
//      of 64 connections back to back each) while 127.0.0.3 and 127.0.0.4
//      each open a page every second: the share of theirs
//      answered with a session, and of the log-ins they try (every third
//      page) how many succeed;
//   2. reads: 100 connections of 127.0.0.2 read back to back while an
//      engineer logged in at 127.0.0.3 reads: its slowest and mean read,
//      against its mean with nothing else running, and how many reads of
//      127.0.0.2 were answered;
//   3. replays: a log-in captured in figure 1, sent again in a new session
//      of its own address and of another address: how many log anyone in.
// It logs in as the README tells a script to: the digest sealed with the
// session's challenge (RSA-OAEP, SHA-256) by node's own crypto.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

// A helper process of figure 1 (`--open-sessions <web port>`): opens
// sessions from 127.0.0.2 over 64 connections back to back until its input
// closes, then prints how many it opened and how many were refused.
const OPENER = process.argv[2] === '--open-sessions';
const [decoderProgram, harnessProgram] = OPENER ? [] : process.argv.slice(2, 4).map((a) => a && path.resolve(a));
const PHASE_SECONDS = Number(process.argv[4] || 60);
const OPENERS = 4;  // helper processes: one alone is held by its own processor time
if (!OPENER && (!decoderProgram || !harnessProgram)) {
    console.error('usage: node web-share-figures.js <travox_decoder> <modern_browser_harness> [seconds]');
    process.exit(2);
}
const USER = 'operator';
const PASSWORD = 'night shift';
const LOGIN_NAME = 13573;     // + client
const LOGIN_PASSWORD = 13623; // + client
const LOGIN_BUTTON = 13673;   // + client
const LOGGED_IN_AS = 13723;   // + client
const LOGOUT_BUTTON = 13773;  // + client
const PLAYING_NOW = 11715;
const FLOOD = '127.0.0.2';
const OTHERS = ['127.0.0.3', '127.0.0.4'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let webPort = 0;

function freePort(type) {
    return new Promise((resolve, reject) => {
        const s = type === 'udp' ? dgram.createSocket('udp4') : net.createServer();
        s.on('error', reject);
        const done = () => {
            const p = s.address().port;
            s.close(() => resolve(p));
        };
        if (type === 'udp') s.bind(0, '127.0.0.1', done); else s.listen(0, '127.0.0.1', done);
    });
}

function digestOf(user, password) {
    return crypto.createHash('sha256').update(Buffer.from(user + ':%=' + password + '-7$$', 'latin1')).digest('hex');
}

// A GET from an address: { status, body, ms }; status 0 when it failed or
// took longer than 20 s.
function get(from, pathAndQuery) {
    const started = process.hrtime.bigint();
    return new Promise((resolve) => {
        const request = http.get({
            host: '127.0.0.1', port: webPort, path: pathAndQuery, agent: false, localAddress: from,
            headers: { 'User-Agent': 'web-share-figures', Referer: 'http://127.0.0.1:' + webPort + '/' },
        }, (reply) => {
            const parts = [];
            reply.on('data', (d) => parts.push(d));
            reply.on('end', () => resolve({ status: reply.statusCode, body: Buffer.concat(parts).toString('latin1'),
                                            ms: Number(process.hrtime.bigint() - started) / 1e6 }));
            reply.on('error', () => resolve({ status: 0, body: '', ms: 0 }));
        });
        request.setTimeout(20000, () => request.destroy());
        request.on('error', () => resolve({ status: 0, body: '', ms: 0 }));
    });
}

function json(from, session, members) {
    return get(from, '/json' + session + '/' + encodeURIComponent(JSON.stringify(members)));
}

// A new session of the newer interface: its id, null when refused.
async function openPage(from) {
    const r = await get(from, '/objects.js');
    const m = r.status === 200 ? /GUI_INDEX = "(\d+)"/.exec(r.body) : null;
    return m ? m[1] : null;
}

// The session's client number: the one whose log-in name field it is shown.
async function clientOf(from, session) {
    const members = {};
    for (let c = 1; c <= 30; c++) members[LOGIN_NAME + c] = {};
    const r = await json(from, session, members);
    const m = /"(\d+)": \{ "enabled": "1", "active": "1"/.exec(r.body);
    return m ? Number(m[1]) - LOGIN_NAME : -1;
}

function sealedLogIn(issued, digest, next) {
    const key = crypto.createPublicKey({
        key: { kty: 'RSA', n: Buffer.from(issued.n.length % 2 ? '0' + issued.n : issued.n, 'hex').toString('base64url'),
               e: Buffer.from(issued.e.length % 2 ? '0' + issued.e : issued.e, 'hex').toString('base64url') },
        format: 'jwk',
    });
    const text = issued.challenge + digest + next.toString(16).padStart(8, '0');
    return crypto.publicEncrypt({ key, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha256' },
                                Buffer.from(text, 'latin1')).toString('hex');
}

// Whether the session's client is logged in as USER.
async function loggedIn(from, session, client) {
    const r = await json(from, session, { [LOGGED_IN_AS + client]: {} });
    return r.status === 200 && r.body.includes('"value": "' + USER + '"');
}

// Logs a page's session in as the README says: { ok, session (the one it
// goes on with), captured (the requests it sent) }.
async function logIn(from, session) {
    const client = await clientOf(from, session);
    if (client < 0) return { ok: false, why: 'no log-in fields' };
    const key = await get(from, '/login_key?' + session);
    if (key.status !== 200) return { ok: false, why: 'no challenge: ' + key.status };
    const next = (crypto.randomBytes(4).readUInt32BE(0) >>> 1) || 1;
    const sealed = sealedLogIn(JSON.parse(key.body), digestOf(USER, PASSWORD), next);
    const fields = { [LOGIN_NAME + client]: { new_value: USER }, [LOGIN_PASSWORD + client]: { new_value: sealed } };
    await json(from, session, fields);
    await json(from, session, { [LOGIN_BUTTON + client]: {} });
    const ok = await loggedIn(from, String(next), client);
    return { ok, session: String(next), client, sealed, why: ok ? '' : 'not logged in' };
}

async function logOut(from, session, client) { await json(from, session, { [LOGOUT_BUTTON + client]: {} }); }

function mean(values) { return values.reduce((a, b) => a + b, 0) / Math.max(1, values.length); }

async function openSessions() {
    let running = true;
    let opened = 0;
    let refused = 0;
    process.stdin.on('end', () => { running = false; });
    process.stdin.resume();
    await Promise.all(Array.from({ length: 64 }, async () => {
        while (running) {
            const r = await get(FLOOD, '/objects.js');
            if (r.status === 200) opened++; else refused++;
        }
    }));
    process.stdout.write(JSON.stringify({ opened, refused }) + '\n');
}

async function figureOfSessions() {
    const openers = Array.from({ length: OPENERS }, () => {
        const child = spawn(process.execPath, [__filename, '--open-sessions', String(webPort)],
                            { stdio: ['pipe', 'pipe', 'inherit'] });
        let out = '';
        child.stdout.on('data', (d) => { out += d; });
        return { child, done: new Promise((resolve) => child.on('exit', () => resolve(JSON.parse(out || '{}')))) };
    });
    const tally = { pages: 0, sessions: 0, logIns: 0, loggedIn: 0, whys: [], captured: null, pageMs: [] };
    const started = Date.now();
    await Promise.all(OTHERS.map(async (from, which) => {
        await sleep(which * 500);
        for (let second = 0; Date.now() - started < PHASE_SECONDS * 1000; second++) {
            const due = started + which * 500 + (second + 1) * 1000;
            tally.pages++;
            const asked = Date.now();
            const session = await openPage(from);
            tally.pageMs.push(Date.now() - asked);
            if (session !== null) {
                tally.sessions++;
                if (second % 3 === 0) {
                    tally.logIns++;
                    const r = await logIn(from, session);
                    if (r.ok) {
                        tally.loggedIn++;
                        if (tally.captured === null) tally.captured = { from, ...r };
                        await logOut(from, r.session, r.client);
                    } else {
                        tally.whys.push(r.why);
                    }
                }
            }
            await sleep(Math.max(0, due - Date.now()));
        }
    }));
    for (const o of openers) o.child.stdin.end();
    const counts = await Promise.all(openers.map((o) => o.done));
    const flooded = counts.reduce((a, c) => a + (c.opened || 0), 0);
    const floodRefused = counts.reduce((a, c) => a + (c.refused || 0), 0);
    const seconds = (Date.now() - started) / 1000;
    console.log('1. sessions over ' + seconds.toFixed(0) + ' s: 127.0.0.2 opened ' + flooded + ' (' +
                (flooded / seconds).toFixed(0) + ' a second), ' + floodRefused + ' refused;');
    console.log('   127.0.0.3 and 127.0.0.4: ' + tally.sessions + ' of ' + tally.pages + ' pages answered with a ' +
                'session (' + (100 * tally.sessions / tally.pages).toFixed(1) + ' %), ' + tally.loggedIn + ' of ' +
                tally.logIns + ' log-ins succeeded' + (tally.whys.length ? ' (' + tally.whys.join(', ') + ')' : '') +
                '; a page took ' + mean(tally.pageMs).toFixed(0) + ' ms on average, ' + Math.max(...tally.pageMs) +
                ' ms at the most');
    return tally.captured;
}

async function engineerReads(from, session, seconds, pauseMs) {
    const times = [];
    let failed = 0;
    let playing = 0;
    const until = Date.now() + seconds * 1000;
    while (Date.now() < until) {
        const r = await json(from, session, { 4121: {}, 10855: {}, [PLAYING_NOW]: {} });
        if (r.status === 200 && r.body.includes('"4121"')) times.push(r.ms); else failed++;
        if (r.body.includes('"value": "1"')) playing++;
        await sleep(pauseMs);
    }
    return { times, failed, playing };
}

async function figureOfReads() {
    const from = OTHERS[0];
    const page = await openPage(from);
    const engineer = page !== null ? await logIn(from, page) : { ok: false };
    if (!engineer.ok) {
        console.log('2. reads: the engineer could not log in');
        return;
    }
    const unloaded = await engineerReads(from, engineer.session, 10, 100);
    let running = true;
    let answered = 0;
    let unanswered = 0;
    const flooders = Array.from({ length: 100 }, async () => {
        while (running) {
            const r = await get(FLOOD, '/json-1/' + encodeURIComponent('{"10855":{},"4121":{}}'));
            if (r.status === 200) answered++; else unanswered++;
        }
    });
    await sleep(1000);  // the hundred are all waiting
    const loaded = await engineerReads(from, engineer.session, PHASE_SECONDS, 100);
    running = false;
    await Promise.all(flooders);
    const unloadedMean = mean(unloaded.times);
    const loadedMean = mean(loaded.times);
    const slowest = Math.max(...loaded.times);
    const over = loaded.times.filter((t) => t > 1000).length;
    console.log('2. reads of the engineer at 127.0.0.3, unloaded: ' + unloaded.times.length + ', mean ' +
                unloadedMean.toFixed(2) + ' ms; with 100 read connections of 127.0.0.2 for ' + PHASE_SECONDS +
                ' s: ' + loaded.times.length + ' reads (' + loaded.failed + ' failed), mean ' + loadedMean.toFixed(2) +
                ' ms (' + (loadedMean / unloadedMean).toFixed(2) + ' times), slowest ' + slowest.toFixed(1) +
                ' ms, ' + over + ' over 1 s; the card played through ' + loaded.playing + ' of them;');
    console.log('   127.0.0.2 answered ' + answered + ' reads (' + (answered / (PHASE_SECONDS + 1)).toFixed(0) +
                ' a second), ' + unanswered + ' not');
    await logOut(from, engineer.session, engineer.client);
}

async function figureOfReplays(captured) {
    if (!captured) {
        console.log('3. replays: no log-in was captured');
        return;
    }
    let tried = 0;
    let loggedInAgain = 0;
    for (const from of [captured.from, ...OTHERS.filter((a) => a !== captured.from)]) {
        const session = await openPage(from);
        if (session === null) continue;
        const client = await clientOf(from, session);
        await get(from, '/login_key?' + session);  // a challenge of its own waits
        tried++;
        await json(from, session, { [LOGIN_NAME + client]: { new_value: USER },
                                    [LOGIN_PASSWORD + client]: { new_value: captured.sealed } });
        await json(from, session, { [LOGIN_BUTTON + client]: {} });
        if (await loggedIn(from, session, client)) loggedInAgain++;
    }
    // And as it was sent, in the session it was sent in (now logged out).
    tried++;
    await json(captured.from, captured.session, {
        [LOGIN_NAME + captured.client]: { new_value: USER },
        [LOGIN_PASSWORD + captured.client]: { new_value: captured.sealed } });
    await json(captured.from, captured.session, { [LOGIN_BUTTON + captured.client]: {} });
    if (await loggedIn(captured.from, captured.session, captured.client)) loggedInAgain++;
    console.log('3. a captured log-in sent again ' + tried + ' times (a new session of its address, one of another ' +
                'address, its own session): ' + loggedInAgain + ' logged in');
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-share-figures-'));
    const harness = spawn(harnessProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    let decoder = null;
    try {
        const jackName = await new Promise((resolve, reject) => {
            let out = '';
            harness.stdout.on('data', (d) => {
                out += d;
                const m = /jack (\S+)\n/.exec(out);
                if (m) resolve(m[1]);
            });
            harness.on('exit', () => reject(new Error('the harness ended')));
        });
        if (jackName === '-') throw new Error('JACK did not start');
        webPort = await freePort('tcp');
        const streamPort = await freePort('udp');
        fs.writeFileSync(path.join(work, 'Travox_Decoder.ini'),
            '[Web interface]\nPort=' + webPort + '\nWhitelist=' + [FLOOD, ...OTHERS].join(' ') + '\n' +
            '[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n' +
            '[Varkel Travox Decoder]\nVarkel Travox Port=' + streamPort + '\nDelay=0.4\n' +
            '[User rights]\nPassword protection on=1\nNumber of active passwords=2\nPassword protection on 1=1\n' +
            'User name 1=' + USER + '\nPassword 1=' + digestOf(USER, PASSWORD) +
            '\nAccess: Admin 1=Edit\nAccess: Settings 1=Edit\n');
        decoder = spawn(decoderProgram, [], {
            cwd: work, stdio: ['ignore', 'ignore', 'ignore'],
            env: { ...process.env, USERPROFILE: work, JACK_DEFAULT_SERVER: jackName },
        });
        for (let i = 0; ; i++) {
            if ((await get(OTHERS[0], '/objects.js')).status === 200) break;
            if (i > 600) throw new Error('the decoder did not answer');
            await sleep(100);
        }
        // The stream, for longer than the measurement.
        harness.stdin.write('send ' + streamPort + ' ' + (3 * PHASE_SECONDS + 60) + '\n');
        // Playing now (1: the stream plays without a gap), as a logged-in
        // engineer reads it.
        const page = await openPage(OTHERS[0]);
        const watcher = page !== null ? await logIn(OTHERS[0], page) : { ok: false };
        if (!watcher.ok) throw new Error('the first log-in failed: ' + watcher.why);
        for (let i = 0; ; i++) {
            const r = await json(OTHERS[0], watcher.session, { [PLAYING_NOW]: {} });
            if (r.body.includes('"value": "1"')) break;
            if (i > 300) throw new Error('the card does not play: ' + r.body);
            await sleep(100);
        }
        await logOut(OTHERS[0], watcher.session, watcher.client);
        console.log('the card plays (JACK dummy server ' + jackName + '), stream on port ' + streamPort);
        const captured = await figureOfSessions();
        await sleep(6000);  // the flood's sessions go idle
        await figureOfReads();
        await figureOfReplays(captured);
    } finally {
        if (decoder) decoder.kill('SIGTERM');
        harness.stdin.end();
        await sleep(1000);
        fs.rmSync(work, { recursive: true, force: true });
    }
}

(OPENER ? (webPort = Number(process.argv[3]), openSessions()) : main()).catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exitCode = 1;
});
