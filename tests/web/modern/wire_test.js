// The newer interface's request and reply forms under node: request words
// and fields as the update exchange defines them, SHA-256 against published
// vectors and node's own digest, and replies recorded from real parameter
// objects of the server (modern_reply_recorder) decoded back to what those
// parameters were set to.
//
//     TWX_REPLIES=<replies.json> node --test wire_test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const W = require(path.join(__dirname, '../../../web/assets/modern/js/dynamic-min.js'));

function words(list) { return Uint16Array.from(list); }
function records(bytes) { return W.parseReply(W.replyWords(Uint8Array.from(bytes), 0)); }

test('request words and fields', () => {
    // First mount: forced and initial block asked.
    assert.strictEqual(W.segment(W.word(4647, true, true, 0), []), '31227/');
    // A slider dragged to the middle in normal mode.
    assert.strictEqual(W.segment(W.word(100, false, false, 0), [1, W.floatBits(0.5), 0]), '64,1,1056964608,0/');
    // A check box switched on.
    assert.strictEqual(W.segment(W.word(8097, false, false, 0), [1]), '1FA1,1/');
    // A display in view 1, 400 by 120 device pixels, forced.
    assert.strictEqual(W.segment(W.word(10251, true, false, 1), [400, 120]), '5280B,400,120/');
    // Texts: UTF-8 bytes behind their count; the empty text as "0,".
    assert.strictEqual(W.segment('6A', W.textFields('')), '6A,0,/');
    assert.deepStrictEqual(W.textFields('abc'), [3, 97, 98, 99]);
    assert.deepStrictEqual(W.textFields('\u00b5'), [2, 0xC2, 0xB5]);
    // 32-bit values in two unsigned halves, low first.
    assert.deepStrictEqual(W.split32(-9999), [0xD8F1, 0xFFFF]);
    assert.deepStrictEqual(W.split32(0x12345), [0x2345, 1]);
    assert.strictEqual(W.word(65536, false, false, 0), null);
});

test('SHA-256 against published vectors and the password digest', () => {
    const hex = (text) => W.sha256Hex(Uint8Array.from(Buffer.from(text, 'latin1')));
    assert.strictEqual(hex(''), 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    assert.strictEqual(hex('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    assert.strictEqual(hex('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'),
                       '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1');
    // Lengths around the block and padding edges, against node's digest.
    for (const n of [55, 56, 63, 64, 65, 119, 120, 1000]) {
        const text = 'x'.repeat(n);
        assert.strictEqual(hex(text), crypto.createHash('sha256').update(text).digest('hex'), 'length ' + n);
    }
    const expected = crypto.createHash('sha256').update(Buffer.from('admin:%=p\u00e4ss-7$$', 'latin1')).digest('hex');
    assert.strictEqual(W.passwordDigest('admin', 'p\u00e4ss'), expected);
    assert.strictEqual(W.passwordDigest('admin', 'p\u20acss'), null);  // beyond one byte per character
});

test('a sealed log-in opens with node\'s own RSA-OAEP-SHA-256', () => {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
    const jwk = publicKey.export({ format: 'jwk' });
    const hex = (b64) => Buffer.from(b64, 'base64url').toString('hex');
    const text = 'c0ffee'.repeat(5) + 'ab' + W.passwordDigest('admin', 'pass');
    const open = (sealed) => crypto.privateDecrypt({ key: privateKey, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING,
        oaepHash: 'sha256' }, Buffer.from(sealed, 'hex')).toString('latin1');
    const sealed = W.rsaOaepSeal(hex(jwk.n), hex(jwk.e), text, (n) => crypto.randomBytes(n));
    assert.match(sealed, /^[0-9a-f]{512}$/);
    assert.strictEqual(open(sealed), text);
    // The random seed makes every sealing of the same text differ.
    assert.notStrictEqual(W.rsaOaepSeal(hex(jwk.n), hex(jwk.e), text, (n) => crypto.randomBytes(n)), sealed);
    // The longest text the key takes (k - 66 bytes), and one beyond it.
    const longest = 'x'.repeat(256 - 66);
    assert.strictEqual(open(W.rsaOaepSeal(hex(jwk.n), hex(jwk.e), longest, (n) => crypto.randomBytes(n))), longest);
    assert.strictEqual(W.rsaOaepSeal(hex(jwk.n), hex(jwk.e), longest + 'x', (n) => crypto.randomBytes(n)), null);
});

test('a switch record and records around a wrong length', () => {
    // A switch that is on, enabled, active and editable, without initial block.
    const one = [13, 1, 0, 4646, 0, 7, 1, 9999];
    let rec = W.parseReply(words(one));
    assert.deepStrictEqual(rec.map((r) => [r.type, r.id, r.flags, r.value.on, r.intact]), [[13, 4646, 7, true, true]]);
    // An empty reply changes nothing.
    assert.deepStrictEqual(W.parseReply(words([])), []);
    // A record longer than its type's forms is read to its stated end, and
    // the next record is found all the same.
    const wrong = [8, 2, 0, 461, 0, 7, 0, 5, 9999, ...one];
    rec = W.parseReply(words(wrong));
    assert.strictEqual(rec[0].intact, false);
    assert.strictEqual(rec[rec.length - 1].id, 4646);
    // Odd byte counts cannot be read.
    assert.strictEqual(W.replyWords(Uint8Array.from([1, 2, 3]), 0), null);
});

const recorded = process.env.TWX_REPLIES ? JSON.parse(fs.readFileSync(process.env.TWX_REPLIES, 'utf8')) : [];
const byName = Object.fromEntries(recorded.map((c) => [c.name, c]));

test('recorded settings of each kind', { skip: !byName.settings }, () => {
    const c = byName.settings;
    const recs = records(c.bytes);
    assert.ok(recs.every((r) => r.intact), 'every record read to its check word');
    const get = (id) => recs.find((r) => r.id === Number(id));
    for (const [id, e] of Object.entries(c.expect)) {
        const r = get(id);
        assert.ok(r, 'record ' + id);
        assert.strictEqual(r.label, e.label, 'label of ' + id);
        assert.ok(r.flags & W.FLAG.INITIAL);
        if (e.on !== undefined) assert.strictEqual(r.value.on, e.on);
        if (e.text !== undefined) assert.strictEqual(r.value.text, e.text, 'text of ' + id);
        if (e.edit !== undefined) assert.strictEqual(r.value.edit, e.edit);
        if (e.count !== undefined) {
            assert.strictEqual(r.value.count, e.count);
            assert.strictEqual(r.value.position, e.position);
            assert.deepStrictEqual(r.info.steps.length, 3);
        }
        if (e.options) {
            assert.strictEqual(r.value.value, e.value);
            assert.deepStrictEqual(r.value.options.map((o) => o.text), e.options);
            assert.ok(r.value.options.every((o) => o.selectable && o.level === 0));
        }
        if (e.maxLength !== undefined) assert.strictEqual(r.info.maxLength, e.maxLength);
        if (e.password !== undefined) {
            assert.strictEqual(r.info.password, true);
            assert.strictEqual(r.info.hashWith, e.hashWith);
            assert.ok(!/[0-9a-f]{64}/.test(r.value.text + r.value.edit), 'the stored digest reached the page');
        }
    }
});

test('recorded message list', { skip: !byName.errors }, () => {
    const [r] = records(byName.errors.bytes);
    assert.ok(r.intact);
    assert.strictEqual(r.type, W.TYPE.VARKELKOEKERROR);
    const e = byName.errors.expect;
    assert.strictEqual(r.value.entries.length, e.entries);
    const used = r.value.entries.filter((x) => x.count !== 0);
    assert.strictEqual(used.length, e.texts.length);
    used.forEach((x, i) => assert.ok(x.text.endsWith(e.texts[i]), x.text));
    assert.deepStrictEqual(used.map((x) => x.count), [2, 1]);
});

test('recorded receiver display', { skip: !byName.receiver }, () => {
    const [r] = records(byName.receiver.bytes);
    const e = byName.receiver.expect;
    assert.ok(r.intact);
    assert.strictEqual(r.value.width, e.width);
    assert.strictEqual(r.value.height, e.height);
    assert.strictEqual(r.value.columns.length, 4 * e.width);
    const c = r.value.columns.slice(-4);
    const mark = (v) => (v === W.NO_MARK ? null : (v << 16) >> 16);
    const [reset, direct, recovered, count, silence] = e.last;
    assert.deepStrictEqual([mark(c[0]), mark(c[1]), mark(c[2])], [reset, direct, recovered]);
    assert.strictEqual(c[3] & 0x7FFF, count);
    assert.strictEqual((c[3] & 0x8000) !== 0, silence);
});

test('recorded waveform display', { skip: !byName.wave }, () => {
    const [r] = records(byName.wave.bytes);
    const e = byName.wave.expect;
    assert.ok(r.intact);
    assert.strictEqual(r.value.width, e.width);
    assert.strictEqual(r.value.height, e.height);
    assert.ok(r.value.first < e.width, 'columns drawn');
    const n = r.value.columns.length / 8;
    assert.strictEqual(n, e.width - r.value.first);
    // Every band lies within the picture (an empty band has its top at or
    // below its bottom).
    let tall = 0;
    for (let k = 0; k < n; ++k) {
        const c = r.value.columns.slice(8 * k, 8 * k + 8);
        for (const [top, bottom] of [[c[0], c[5]], [c[1], c[4]], [c[2], c[3]]]) {
            if (top < bottom) assert.ok(bottom <= e.height, 'column ' + k + ': ' + c.join(','));
        }
        if (c[5] - c[0] > e.height / 4) ++tall;
    }
    // A full-scale sine spans much of the picture somewhere.
    assert.ok(tall > 0, 'no column spans a quarter of the height');
});
