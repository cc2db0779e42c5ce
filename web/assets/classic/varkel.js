/*
 * Update client of the classic interface's settings pages.
 *
 * The page's widget records (WIDGET, from "/old_objects.js") are kept in step
 * with the server by update requests: "/update" + GUI_INDEX + "/" and one
 * segment per widget element on the page, each the request word in upper-case
 * hexadecimal and the widget's fields ("," and a decimal number each), ended
 * by "/". The reply is a run of widget records in 16-bit words:
 *
 *     type, length (low, high), id, view, flags (1 active, 2 enabled,
 *     4 editable, 8 initial block), payload of `length` words, 9999
 *
 * Requests go over a WebSocket ("/websocket": one text message each, the
 * reply one binary message led by a big-endian status word, 0 for words,
 * 409 for an expired session) or as HTTP POST requests. A channel is asked
 * for at most every ten seconds: while the server refuses one (each of its
 * places taken, by other machines or by this machine's other pages) or one
 * fails, plain requests carry the updates, and a request that got no reply
 * goes again. One request is in flight at a time; the next is sent as soon
 * as a reply has arrived, paced by the browser's animation frames.
 *
 * Changes made in the page reach on_receive (through the page's clck() or the
 * "send" event) and are sent with the next requests: a slider position, a
 * typed number, a choice or a press once; a switch or a text in two
 * consecutive requests, during which the page keeps showing its own value.
 *
 * A password is never sent or kept: the field's text is replaced by the
 * SHA-256 digest of login name, ":%=", password and "-7$$" (64 lower-case
 * hexadecimal digits) as soon as it is entered, and the field is emptied.
 * The password of a log-in goes sealed with a challenge (see below).
 *
 * The menu frame beside the page lists the pages this client may see. The
 * requests also ask after every page and heading element (the server sends
 * a record only when its state for this client changes); when one of them is
 * shown or hidden for the client (a log-in, a log-out, changed accounts),
 * the menu frame is loaded again.
 */

var SERVER_NEXTDATA = null;
var SERVER_REQUEST_WAITING = false;
var SERVER_URL = '';
var SERVER_RESEND = false;       // the last request got no reply: it goes again
var SERVER_errors = 0;           // plain requests that failed in a row
var SERVER_maxErrors = 10;
var WEBSOCKET_socket = null;
var WEBSOCKET_open = false;
var WEBSOCKET_opening = false;
var WEBSOCKET_asked = false;     // a request went out on the channel and has no reply yet
var WEBSOCKET_nextTry = 0;       // no channel is asked for before this time (ms)
var WEBSOCKET_retryMs = 10000;
var OLDSTYLE = false;

var RECORD_END = 9999;
var NO_LEVEL = 32768;

// ---- SHA-256 (FIPS 180-4), over a string of byte-sized characters ----------

var SHA256_K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
];

function sha256_hex(text) {
    var bytes = [];
    for (var i = 0; i < text.length; i++)
        bytes.push(text.charCodeAt(i) & 0xff);
    var bitLength = bytes.length * 8;
    bytes.push(0x80);
    while (bytes.length % 64 != 56)
        bytes.push(0);
    // The length in bits, big-endian in 64 bits (texts here stay far below 2^32 bits).
    bytes.push(0, 0, 0, 0, (bitLength >>> 24) & 0xff, (bitLength >>> 16) & 0xff, (bitLength >>> 8) & 0xff, bitLength & 0xff);

    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var w = new Array(64);
    for (var block = 0; block < bytes.length; block += 64) {
        for (var t = 0; t < 16; t++) {
            var o = block + 4 * t;
            w[t] = ((bytes[o] << 24) | (bytes[o + 1] << 16) | (bytes[o + 2] << 8) | bytes[o + 3]) >>> 0;
        }
        for (t = 16; t < 64; t++) {
            var x = w[t - 15], y = w[t - 2];
            var s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
            var s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
            w[t] = (w[t - 16] + s0 + w[t - 7] + s1) >>> 0;
        }
        var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (t = 0; t < 64; t++) {
            var S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
            var ch = (e & f) ^ (~e & g);
            var t1 = (k + S1 + ch + SHA256_K[t] + w[t]) >>> 0;
            var S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
            var maj = (a & b) ^ (a & c) ^ (b & c);
            var t2 = (S0 + maj) >>> 0;
            k = g; g = f; f = e; e = (d + t1) >>> 0;
            d = c; c = b; b = a; a = (t1 + t2) >>> 0;
        }
        h[0] = (h[0] + a) >>> 0; h[1] = (h[1] + b) >>> 0; h[2] = (h[2] + c) >>> 0; h[3] = (h[3] + d) >>> 0;
        h[4] = (h[4] + e) >>> 0; h[5] = (h[5] + f) >>> 0; h[6] = (h[6] + g) >>> 0; h[7] = (h[7] + k) >>> 0;
    }
    var hex = '';
    for (i = 0; i < 8; i++)
        hex += ('00000000' + h[i].toString(16)).slice(-8);
    return hex;
}

// The digest a password is sent as: empty for an empty password.
function password_digest(login_name, password) {
    if (password === '')
        return '';
    return sha256_hex(login_name + ':%=' + password + '-7$$');
}

// ---- the sealed passwords -------------------------------------------------------
//
// A password (the current one of a log-in, or a new one on the account
// editor) leaves the page neither as typed nor as its digest: the digest goes
// behind a challenge of the server's
// ("/login_key?" + GUI_INDEX: its key and a new challenge), sealed by RSA-OAEP
// (RFC 8017, SHA-256 and MGF1-SHA-256, no label) to its key, so that what a
// capture or a log keeps of the request logs nobody in. Plain JavaScript: on
// plain HTTP the browser gives the page no crypto.subtle.

function bytes_of_hex(hex) {
    var out = [];
    for (var i = 0; i + 1 < hex.length; i += 2)
        out.push(parseInt(hex.substr(i, 2), 16));
    return out;
}

function hex_of_bytes(bytes) {
    var hex = '';
    for (var i = 0; i < bytes.length; i++)
        hex += ('0' + bytes[i].toString(16)).slice(-2);
    return hex;
}

function sha256_bytes(bytes) {
    return bytes_of_hex(sha256_hex(String.fromCharCode.apply(null, bytes)));
}

function mgf1(seed, length) {
    var mask = [];
    for (var counter = 0; mask.length < length; counter++)
        mask = mask.concat(sha256_bytes(seed.concat([(counter >>> 24) & 0xff, (counter >>> 16) & 0xff,
            (counter >>> 8) & 0xff, counter & 0xff])));
    return mask.slice(0, length);
}

// The text (byte-sized characters) encrypted to the key (n, e) in
// hexadecimal digits; '' when it is too long for the key.
function rsa_oaep_seal(modulus_hex, exponent_hex, text) {
    var n = BigInt('0x' + modulus_hex);
    var k = Math.ceil(n.toString(16).length / 2);
    var hLen = 32;
    if (text.length > k - 2 * hLen - 2)
        return '';
    var db = sha256_bytes([]);
    while (db.length < k - text.length - hLen - 2)
        db.push(0);
    db.push(1);
    for (var i = 0; i < text.length; i++)
        db.push(text.charCodeAt(i) & 0xff);
    var seed = Array.prototype.slice.call(crypto.getRandomValues(new Uint8Array(hLen)));
    var db_mask = mgf1(seed, db.length);
    for (i = 0; i < db.length; i++)
        db[i] ^= db_mask[i];
    var seed_mask = mgf1(db, hLen);
    for (i = 0; i < hLen; i++)
        seed[i] ^= seed_mask[i];
    var base = BigInt('0x' + hex_of_bytes([0].concat(seed, db)));
    var exponent = BigInt('0x' + exponent_hex);
    var zero = BigInt(0), one = BigInt(1), c = one;
    while (exponent > zero) {
        if ((exponent & one) == one)
            c = (c * base) % n;
        base = (base * base) % n;
        exponent >>= one;
    }
    var hex = c.toString(16);
    while (hex.length < 2 * k)
        hex = '0' + hex;
    return hex;
}

// The session id the page goes on with once logged in: chosen here and sealed
// with the password, so that nobody who knew the id before the log-in acts
// with its rights (the server moves the session to it).
var NEXT_SESSION = null;

// A text sealed with a new challenge of the server's: the challenge, then the
// text; '' when none came (the server then takes no password, and a log-in
// fails and says so). Asked for synchronously, so that a "Log in" or an
// "Apply changes" pressed next goes out after it.
function sealed_with_challenge(text) {
    try {
        var request = new XMLHttpRequest();
        request.open('GET', '/login_key?' + GUI_INDEX, false);
        request.send();
        if (request.status != 200)
            return '';
        var issued = JSON.parse(request.responseText);
        return rsa_oaep_seal(issued.n, issued.e, issued.challenge + text);
    } catch (e) {
        return '';
    }
}

// The current password of a log-in: its digest sealed with the session id
// the page goes on with.
function sealed_login(digest) {
    var next = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 1) || 1;
    var sealed = sealed_with_challenge(digest + ('0000000' + next.toString(16)).slice(-8));
    if (sealed !== '')
        NEXT_SESSION = String(next);
    return sealed;
}

// ---- changes made in the page -------------------------------------------------

function text_of(value) {
    return (value === undefined || value === null) ? '' : String(value);
}

function on_receive(event, data) {
    if (data === undefined || typeof WIDGET === 'undefined')
        return;
    var widget = WIDGET[data.id];
    if (widget === undefined)
        return;
    switch (widget.type) {
        case WIDGETTYPE.SLIDER:
            widget.stepMode = 0;
            widget.dirty_position = parseFloat(unescape(text_of(data.value)));
            widget.dirty_steps = widget.dirty_position;
            widget.value = widget.dirty_position;
            widget.dirty = 1;
            break;
        case WIDGETTYPE.HEX:
        case WIDGETTYPE.DEC:
            // A typed number goes to the server as text, which checks it.
            widget.dirty_text = unescape(text_of(data.value));
            widget.dirty_t = 1;
            break;
        case WIDGETTYPE.BOOL_CHECK:
        case WIDGETTYPE.BOOL_SWITCH:
        case WIDGETTYPE.BOOL_STATUS:
            widget.dirty_value = (data.value == 1 || data.value === true) ? 1 : 0;
            widget.value = widget.dirty_value;
            widget.dirty = 2;
            widget.hold = 2;
            break;
        case WIDGETTYPE.ENUM:
        case WIDGETTYPE.ENUMACTION2:
            if (!OLDSTYLE)
                break;
            widget.dirty_value = parseInt(unescape(text_of(data.value)), 10);
            widget.dirty = 1;
            widget.preset_reload = true;
            break;
        case WIDGETTYPE.STRING:
            set_text_change(widget, text_of(data.value));
            break;
        case WIDGETTYPE.BUTTON:
            widget.dirty = 1;
            break;
        default:
            break;
    }
}

function set_text_change(widget, text) {
    if (widget.hash_with > 0) {
        // The password itself stays neither in the page nor in the record.
        var partner = WIDGET[widget.hash_with];
        text = password_digest(partner !== undefined ? text_of(partner.value) : '', text);
        // A new password on the account editor goes sealed too: its digest
        // would log in whoever saw it.
        // One that could not be sealed (no challenge came) goes as a text
        // the server refuses, so that the apply fails with the password
        // fields marked instead of going through without it.
        if (text !== '')
            text = widget.sealed ? sealed_login(text) : (sealed_with_challenge(text) || 'not sealed');
        var field = document.getElementById('string_' + widget.id);
        if (field)
            field.value = '';
    } else {
        widget.value = text;
        // A changed login name makes the passwords entered with it void.
        var dependents = widget.needed_for_hash || [];
        for (var i = 0; i < dependents.length; i++) {
            var password = WIDGET[dependents[i]];
            if (password !== undefined && password.dirty > 0) {
                password.dirty = 0;
                password.hold = 0;
            }
        }
    }
    widget.dirty_text = text;
    widget.dirty = 2;
    widget.hold = 2;
}

// ---- requests ----------------------------------------------------------------------

function bits_of_float(x) {
    var f = new Float32Array(1);
    f[0] = x;
    return new Uint32Array(f.buffer)[0];
}

function utf8_of(text) {
    return unescape(encodeURIComponent(text));
}

function text_fields(text) {
    var bytes = utf8_of(text);
    var s = ',' + bytes.length;
    for (var i = 0; i < bytes.length; i++)
        s += ',' + bytes.charCodeAt(i);
    return s;
}

function value32_fields(v) {
    var u = v >>> 0;
    return ',' + (u & 0xffff) + ',' + (u >>> 16);
}

function is_canvas_type(type) {
    return type == WIDGETTYPE.WAVE || type == WIDGETTYPE.DCWAVE || type == WIDGETTYPE.TRAVOXRECEIVER ||
        type == WIDGETTYPE.MPX || type == WIDGETTYPE.RF || type == WIDGETTYPE.SPECTRUM;
}

// The fields of one widget element after its request word.
function segment_fields(widget, view) {
    var type = widget.type;
    if (is_canvas_type(type)) {
        var width = Math.floor(view.element.clientWidth || 0);
        var height = Math.floor(view.element.clientHeight || 0);
        if (widget.canvas_max_width && width > widget.canvas_max_width)
            width = widget.canvas_max_width;
        return ',' + width + ',' + height;
    }
    switch (type) {
        case WIDGETTYPE.SLIDER:
            if (widget.dirty > 0) {
                widget.dirty = 0;
                return ',1,' + bits_of_float(widget.dirty_position) + ',' + (widget.stepMode || 0);
            }
            break;
        case WIDGETTYPE.HEX:
        case WIDGETTYPE.DEC:
            if (widget.dirty_t > 0) {
                widget.dirty_t = 0;
                return ',3' + text_fields(widget.dirty_text);
            }
            break;
        case WIDGETTYPE.BOOL_CHECK:
        case WIDGETTYPE.BOOL_SWITCH:
        case WIDGETTYPE.BOOL_STATUS:
            if (widget.dirty > 0) {
                widget.dirty--;
                return ',' + widget.dirty_value;
            }
            break;
        case WIDGETTYPE.STRING:
            if (widget.dirty > 0) {
                widget.dirty--;
                return widget.dirty_text === '' ? ',0,' : text_fields(widget.dirty_text);
            }
            break;
        case WIDGETTYPE.ENUM:
        case WIDGETTYPE.ENUMACTION2:
            if (widget.dirty > 0) {
                widget.dirty = 0;
                return value32_fields(widget.dirty_value);
            }
            break;
        case WIDGETTYPE.BUTTON:
            if (widget.dirty > 0) {
                widget.dirty = 0;
                return ',0';
            }
            break;
        default:
            break;
    }
    return '';
}

// ---- the menu beside the page ---------------------------------------------------------

var MENU_WATCH = null;   // ids of the page and heading elements

function menu_frame() {
    try {
        if (window.parent && window.parent !== window && window.parent.left)
            return window.parent.left;
    } catch (e) {
    }
    return null;
}

// The segments that ask after the page and heading elements the page does
// not show itself.
function menu_segments(seen) {
    if (menu_frame() === null || typeof WIDGET === 'undefined')
        return '';
    if (MENU_WATCH === null) {
        MENU_WATCH = [];
        WIDGET.forEach(function (widget, id) {
            if (widget && widget.type == WIDGETTYPE.HEADER) {
                widget.menu_shown = widget.active;
                MENU_WATCH.push(id);
            }
        });
    }
    var s = '';
    for (var i = 0; i < MENU_WATCH.length; i++) {
        if (!seen[MENU_WATCH[i]])
            s += MENU_WATCH[i].toString(16).toUpperCase() + '/';
    }
    return s;
}

// The menu frame loads again, or the address `moved` makes of its own, once
// a load this page began is over: a new load would cut that one off (the
// document's state does not tell, as the old one stays until the new one
// comes).
var MENU_LOADING = false;
var MENU_NEXT = null;

function load_menu(moved) {
    var menu = menu_frame();
    if (menu === null)
        return;
    if (MENU_LOADING) {
        if (moved !== undefined || MENU_NEXT === null)
            MENU_NEXT = moved !== undefined ? moved : 'again';
        return;
    }
    try {
        if (menu.frameElement) {
            MENU_LOADING = true;
            menu.frameElement.addEventListener('load', function () {
                MENU_LOADING = false;
                var next = MENU_NEXT;
                MENU_NEXT = null;
                if (next !== null)
                    load_menu(next === 'again' ? undefined : next);
            }, { once: true });
        }
        if (moved === undefined)
            menu.location.reload();
        else
            menu.location.replace(moved(menu.location.href));
    } catch (e) {
        MENU_LOADING = false;
    }
}

function reload_menu() {
    load_menu();
}

function build_request() {
    var groups = [$('.well-slider'), $('.switch'), $('.checkbox'), $('.btn-checkbox'), $('canvas'), $('.oldstyle')];
    if (groups[5].length > 0)
        OLDSTYLE = true;
    var seen = {};
    var request = '/update' + GUI_INDEX + '/';
    for (var g = 0; g < groups.length; g++) {
        for (var i = 0; i < groups[g].length; i++) {
            var element = groups[g][i];
            var id = parseInt(element.id, 10);
            if (isNaN(id) || id < 0 || id > 0xffff)
                continue;
            var widget = WIDGET[id];
            if (widget === undefined)
                continue;
            if (!widget.initialized) {
                widget.initialized = true;
                widget.is_new = true;
                widget.view = [];
            }
            var index = seen[id] || 0;
            seen[id] = index + 1;
            var view = widget.view[index];
            if (view === undefined || view.element !== element) {
                view = { element: element, ctx: null, forced: true, is_new: true, width: element.width, height: element.height };
                widget.view[index] = view;
            } else if (element.tagName == 'CANVAS' && (element.width != view.width || element.height != view.height)) {
                view.forced = true;
                view.width = element.width;
                view.height = element.height;
            }
            var word = id + (view.forced ? 0x10000 : 0) + index * 0x40000;
            view.forced = false;
            request += word.toString(16).toUpperCase() + segment_fields(widget, view) + '/';
        }
    }
    return request + menu_segments(seen);
}

function send_request() {
    SERVER_REQUEST_WAITING = true;
    if (WEBSOCKET_open) {
        WEBSOCKET_asked = true;
        WEBSOCKET_socket.send(next_request());
        return;
    }
    // The request waits for the channel's opening, or its refusal.
    if (!WEBSOCKET_opening && Date.now() >= WEBSOCKET_nextTry)
        return open_websocket();
    send_http();
}

// The request to send: a new one, or again the one that got no reply (so
// that a change it carried is not lost).
function next_request() {
    if (!SERVER_RESEND || SERVER_URL === '')
        SERVER_URL = build_request();
    SERVER_RESEND = false;
    return SERVER_URL;
}

function open_websocket() {
    WEBSOCKET_opening = true;
    WEBSOCKET_nextTry = Date.now() + WEBSOCKET_retryMs;
    var socket;
    try {
        socket = new WebSocket('ws://' + window.location.host + '/websocket');
    } catch (e) {
        WEBSOCKET_opening = false;
        SERVER_REQUEST_WAITING = false;
        return;
    }
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
        if (WEBSOCKET_socket !== socket)
            return;
        WEBSOCKET_opening = false;
        WEBSOCKET_open = true;
        SERVER_REQUEST_WAITING = false;
    };
    socket.onmessage = function (message) {
        if (WEBSOCKET_socket !== socket)
            return;
        var data = message.data;
        if (!(data instanceof ArrayBuffer) || data.byteLength < 2)
            return websocket_failed();
        var head = new Uint8Array(data, 0, 2);
        var status = head[0] * 256 + head[1];
        if (status == 409)
            return session_expired();
        if (status != 0) {
            var bytes = new Uint8Array(data, 2);
            var text = '';
            for (var i = 0; i < bytes.length; i++)
                if (bytes[i] != 0)
                    text += String.fromCharCode(bytes[i]);
            console.log('ERROR ' + status + ': ' + text);
            return websocket_failed();
        }
        WEBSOCKET_asked = false;
        SERVER_REQUEST_WAITING = false;
        SERVER_NEXTDATA = (data.byteLength - 2) % 2 == 0 ? new Uint16Array(data, 2) : null;
    };
    // A refused opening (every place taken) ends in an error and a close;
    // the server ending the channel in a close alone.
    socket.onerror = function () {
        if (WEBSOCKET_socket === socket)
            websocket_failed();
    };
    socket.onclose = function (event) {
        if (!event.wasClean)
            console.log('[close] Connection died');
        if (WEBSOCKET_socket === socket)
            websocket_failed();
    };
    WEBSOCKET_socket = socket;
}

// The channel was refused, failed or ended: a request on it that got no
// reply goes again, over plain requests until a channel may be asked for.
function websocket_failed() {
    if (WEBSOCKET_asked)
        SERVER_RESEND = true;
    WEBSOCKET_asked = false;
    SERVER_REQUEST_WAITING = false;
    close_websocket();
}

function close_websocket() {
    var socket = WEBSOCKET_socket;
    WEBSOCKET_open = false;
    WEBSOCKET_opening = false;
    WEBSOCKET_socket = null;
    if (socket) {
        try {
            socket.close();
        } catch (e) {
        }
    }
}

function send_http() {
    var url = next_request();
    var request = new XMLHttpRequest();
    request.open('POST', url, true);
    request.responseType = 'arraybuffer';
    request.timeout = 6000;
    request.onloadend = function () {
        SERVER_REQUEST_WAITING = false;
        if (request.status == 200) {
            SERVER_errors = 0;
            SERVER_NEXTDATA = request.response.byteLength % 2 == 0 ? new Uint16Array(request.response) : null;
        } else if (request.status == 409) {
            session_expired();
        } else if (request.status == 0) {
            SERVER_RESEND = true;
            if (++SERVER_errors >= SERVER_maxErrors) {
                alert('Connection is lost');
                reload_interface();
            }
        } else {
            alert('HTTP status: ' + request.status);
            SERVER_errors = 0;
        }
    };
    request.send();
}

var RELOADING = false;

function reload_interface() {
    if (RELOADING)
        return;
    RELOADING = true;
    // The frames' addresses carry the old session: the frameset starts a new one.
    if (window.top && window.top !== window)
        window.top.location.reload();
    else
        window.location.reload();
}

function session_expired() {
    if (RELOADING)
        return;
    // After a log-in the session goes on as NEXT_SESSION: the request that met
    // the old id goes again, and the frames' addresses take the new id.
    if (NEXT_SESSION !== null) {
        var old = String(GUI_INDEX);
        GUI_INDEX = NEXT_SESSION;
        NEXT_SESSION = null;
        SERVER_URL = SERVER_URL.replace('/update' + old + '/', '/update' + GUI_INDEX + '/');
        SERVER_RESEND = true;
        SERVER_REQUEST_WAITING = false;
        var moved = function (href) { return href.replace('?' + old, '?' + GUI_INDEX); };
        try {
            history.replaceState(null, '', moved(window.location.href));
        } catch (e) {
        }
        load_menu(moved);
        return;
    }
    close_websocket();
    alert('Your session has expired');
    reload_interface();
}

// ---- replies -------------------------------------------------------------------------

function Reader(words) {
    this.words = words;
    this.pos = 0;
}
Reader.prototype.left = function () { return this.words.length - this.pos; };
Reader.prototype.word = function () {
    if (this.pos >= this.words.length)
        throw new Error('record too short');
    return this.words[this.pos++];
};
Reader.prototype.int32 = function () {
    var low = this.word();
    return (this.word() << 16) | low;
};
Reader.prototype.text = function () {
    var n = this.word();
    var bytes = '';
    for (var i = 0; i < n; i += 2) {
        var w = this.word();
        bytes += String.fromCharCode(w >> 8);
        if (i + 1 < n)
            bytes += String.fromCharCode(w & 0xff);
    }
    bytes = bytes.replace(/\0/g, '');
    // The server sends every text in UTF-8; a text is shown as it was typed.
    try {
        return decodeURIComponent(escape(bytes));
    } catch (e) {
        return bytes;   // not UTF-8: one character per byte
    }
};
Reader.prototype.level = function () {
    var w = this.word();
    return w > NO_LEVEL ? -1 : w / 16384;
};

// Skips a widget's initial block (never asked for, but another client's
// request can have it sent to everybody).
function skip_initial(type, r) {
    r.text();
    switch (type) {
        case WIDGETTYPE.DISPLAYDBS:
            for (var i = 0; i < 5; i++) r.int32();
            break;
        case WIDGETTYPE.DISPLAYONE:
        case WIDGETTYPE.DISPLAYTWO:
            r.word();
            for (i = 0; i < 5; i++) r.int32();
            break;
        case WIDGETTYPE.SLIDER:
        case WIDGETTYPE.HEX:
        case WIDGETTYPE.DEC:
            r.word(); r.word(); r.word();
            r.word(); r.word(); r.word(); r.word(); r.int32();
            break;
        case WIDGETTYPE.STRING:
            r.word(); r.word(); r.word(); r.word(); r.int32();
            break;
        case WIDGETTYPE.BOOL_CHECK:
        case WIDGETTYPE.BOOL_SWITCH:
        case WIDGETTYPE.BOOL_STATUS:
            r.word();
            break;
        case WIDGETTYPE.LISTMANAGER:
            r.int32(); r.int32();
            break;
        case WIDGETTYPE.LINK:
            r.text(); r.word();
            break;
        default:
            break;
    }
}

function field_focused(id) {
    return document.activeElement && document.activeElement.id == id;
}

function read_slider(widget, r) {
    var number = r.int32();
    var current = r.int32();
    var preset = r.int32();
    var shown = r.text();
    var editing = r.text();
    widget.text.value[0] = shown;
    widget.text.value_number = editing;
    widget.number_slider_pos = number;
    widget.current_slider_pos = current;
    widget.preset_default_value = number > 0 ? preset / number : 0;
    if (!(widget.dirty > 0))
        widget.value = number > 0 ? current / number : 0;
    if (!OLDSTYLE)
        return;
    if (widget.type == WIDGETTYPE.SLIDER) {
        update_old_slider(widget.id, widget.enabled, html_text(shown), widget.value);
    } else if (!(widget.dirty_t > 0) && !field_focused('slider_' + widget.id)) {
        var field = document.getElementById('slider_' + widget.id);
        if (field)
            field.value = editing;
    }
}

function html_text(text) {
    return text.replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function read_enum(widget, r) {
    var has_value = r.word() != 0;
    var value = has_value ? r.int32() : widget.value;
    if (r.left() > 0) {
        var count = r.word();
        var options = [];
        for (var i = 0; i < count; i++) {
            var o = { value: r.int32(), level: r.word(), selectable: r.word() != 0 };
            o.text = r.text();
            options.push(o);
        }
        widget.options = options;
    }
    if (!has_value)
        return;
    var pending = widget.dirty > 0;
    if (!pending)
        widget.value = value;
    if (OLDSTYLE && document.getElementById('slider_' + widget.id)) {
        var reload = pending || (widget.preset_reload === true && value >= 0x8000 && value <= 0x80ff);
        update_old_enum(widget.id, widget.enabled, value, widget.forced !== false, reload);
    }
}

function read_string(widget, r) {
    var shown = r.text();
    var editing = r.text();
    widget.text.value[0] = shown;
    if (widget.hold > 0) {
        widget.hold--;
        return;
    }
    if (widget.is_password)
        return;
    widget.value = editing;
    if (OLDSTYLE && document.getElementById('string_' + widget.id) && !field_focused('string_' + widget.id))
        update_old_string(widget.id, widget.enabled, editing);
}

function read_bool(widget, r) {
    var value = r.word() != 0;
    if (widget.hold > 0)
        widget.hold--;
    else
        widget.value = value;
    if (OLDSTYLE && document.getElementById('button_' + widget.id + '_L'))
        update_old_checkbox(widget.id, widget.enabled, widget.value);
}

function read_errors(widget, r) {
    while (r.left() > 0) {
        var index = r.int32();
        var count = r.int32();
        var text = count != 0 ? r.text() : '';
        if (widget.errors && index >= 0 && index < widget.errors.length)
            widget.errors[index] = { text: text, id: index, count: count, dirty: 0 };
    }
}

// ---- displays ---------------------------------------------------------------------------

var COLOURS = null;

function build_colours() {
    COLOURS = {
        background: [16, 24, 32],
        disabled: [64, 64, 64],
        outer: [40, 90, 40],
        middle: [60, 170, 60],
        inner: [170, 255, 170],
        red: [255, 40, 40],
        grid: [40, 52, 64],
        reset: [255, 255, 255],
        direct: [0, 220, 0],
        recovered: [255, 220, 0],
        recovery: [64, 128, 255],
        silence: [110, 0, 0]
    };
}

function view_picture(view, width, height) {
    var canvas = view.element;
    if (canvas.width != width || canvas.height != height) {
        canvas.width = width;
        canvas.height = height;
        view.image = null;
    }
    if (!view.ctx)
        view.ctx = canvas.getContext('2d');
    if (!view.image || view.image.width != width || view.image.height != height)
        view.image = view.ctx.createImageData(width, height);
    return view.image;
}

function put(image, x, y, colour) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return;
    var o = (y * image.width + x) * 4;
    image.data[o] = colour[0];
    image.data[o + 1] = colour[1];
    image.data[o + 2] = colour[2];
    image.data[o + 3] = 255;
}

function column_fill(image, x, from, to, colour) {
    for (var y = Math.max(0, from); y <= to && y < image.height; y++)
        put(image, x, y, colour);
}

function scroll_left(image, distance) {
    if (distance <= 0)
        return;
    var w = image.width, h = image.height, d = image.data;
    for (var y = 0; y < h; y++) {
        var row = y * w * 4;
        d.copyWithin(row, row + Math.min(distance, w) * 4, row + w * 4);
    }
}

function fill_picture(image, colour) {
    for (var y = 0; y < image.height; y++)
        for (var x = 0; x < image.width; x++)
            put(image, x, y, colour);
}

function draw_bands(image, x, rows, redTop, redBottom) {
    column_fill(image, x, 0, image.height - 1, COLOURS.background);
    var colours = [COLOURS.outer, COLOURS.middle, COLOURS.inner];
    for (var band = 0; band < 3; band++) {
        var top = rows[band], bottom = rows[5 - band];
        for (var y = top; y <= bottom; y++) {
            var red = redTop !== undefined && (y < redTop || y > redBottom);
            put(image, x, y, red ? COLOURS.red : colours[band]);
        }
    }
}

function read_display(widget, view, r) {
    var width = r.word();
    var height = r.word();
    if (width == 0 || !view || !view.element || view.element.tagName != 'CANVAS')
        return;
    var image = view_picture(view, width, height);
    if (!widget.enabled || !widget.active) {
        fill_picture(image, COLOURS.disabled);
        view.ctx.putImageData(image, 0, 0);
        return;
    }
    var x, i;
    switch (widget.type) {
        case WIDGETTYPE.WAVE:
        case WIDGETTYPE.DCWAVE: {
            r.word();                       // fade: the trace scrolls either way here
            var distance = r.word();
            var first = r.word();
            widget.display_seconds = r.int32() / 2048;
            scroll_left(image, distance);
            for (x = first; x < width && r.left() >= 8; x++) {
                var rows = [];
                for (i = 0; i < 6; i++) rows.push(r.word());
                var redTop = r.word(), redBottom = r.word();
                draw_bands(image, x, rows, redTop, redBottom);
            }
            break;
        }
        case WIDGETTYPE.MPX:
            for (x = 0; x < width && r.left() >= 6; x++) {
                var mpx = [];
                for (i = 0; i < 6; i++) mpx.push(r.word());
                draw_bands(image, x, mpx);
            }
            break;
        case WIDGETTYPE.TRAVOXRECEIVER: {
            var base = Math.floor(height * 2 / 3);
            for (x = 0; x < width && r.left() >= 4; x++) {
                var reset = r.word(), direct = r.word(), recovered = r.word(), last = r.word();
                column_fill(image, x, 0, height - 1, (last & 0x8000) ? COLOURS.silence : COLOURS.background);
                put(image, x, base, COLOURS.grid);
                if (reset != NO_LEVEL) {
                    put(image, x, base - reset - 4, COLOURS.reset);
                    put(image, x, base - reset + 5, COLOURS.reset);
                }
                if (direct != NO_LEVEL)
                    put(image, x, base - direct, COLOURS.direct);
                if (recovered != NO_LEVEL)
                    put(image, x, base - recovered, COLOURS.recovered);
                for (i = 0; i < (last & 0x7fff); i++)
                    put(image, x, 1 + 4 * i, COLOURS.recovery);
            }
            break;
        }
        case WIDGETTYPE.RF:
            for (x = 0; x < width && r.left() > 0; x++) {
                column_fill(image, x, 0, height - 1, COLOURS.background);
                column_fill(image, x, 0, r.word() - 1, COLOURS.middle);
            }
            for (x = 0; x < width && r.left() >= 2; x++) {
                put(image, x, r.word() - 1, COLOURS.reset);
                put(image, x, r.word() - 1, COLOURS.recovered);
            }
            break;
        case WIDGETTYPE.SPECTRUM:
            for (x = 0; x < width && r.left() > 0; x++) {
                var t = r.word();
                for (i = 0; i <= Math.floor(t / 2); i++) {
                    var pair = r.word();
                    put(image, x, 2 * i, [pair >> 8, pair >> 8, pair >> 8]);
                    put(image, x, 2 * i + 1, [pair & 0xff, pair & 0xff, pair & 0xff]);
                }
            }
            break;
        default:
            break;
    }
    view.ctx.putImageData(image, 0, 0);
}

// Reads one record's payload into its widget; returns the words read.
function read_payload(widget, type, viewIndex, flags, words) {
    var r = new Reader(words);
    if (words.length == 0)
        return 0;
    if (flags & 8)
        skip_initial(type, r);
    if (r.left() == 0)
        return r.pos;
    switch (type) {
        case WIDGETTYPE.SLIDER:
        case WIDGETTYPE.HEX:
        case WIDGETTYPE.DEC:
            read_slider(widget, r);
            break;
        case WIDGETTYPE.BOOL_CHECK:
        case WIDGETTYPE.BOOL_SWITCH:
        case WIDGETTYPE.BOOL_STATUS:
            read_bool(widget, r);
            break;
        case WIDGETTYPE.LISTMANAGER:
            widget.value = r.int32();
            break;
        case WIDGETTYPE.STRING:
            read_string(widget, r);
            break;
        case WIDGETTYPE.ENUM:
        case WIDGETTYPE.ENUMACTION2:
            read_enum(widget, r);
            break;
        case WIDGETTYPE.VARKELKOEKERROR:
            read_errors(widget, r);
            break;
        case WIDGETTYPE.WAVE:
        case WIDGETTYPE.DCWAVE:
        case WIDGETTYPE.TRAVOXRECEIVER:
        case WIDGETTYPE.MPX:
        case WIDGETTYPE.RF:
        case WIDGETTYPE.SPECTRUM:
            read_display(widget, widget.view ? widget.view[viewIndex] : undefined, r);
            break;
        case WIDGETTYPE.BUTTON:
            if (OLDSTYLE && document.getElementById('button_' + widget.id + '_L'))
                update_old_button(widget.id, widget.enabled);
            return words.length;
        default:
            // Headings, links and the rest carry nothing the page shows.
            return words.length;
    }
    return r.pos;
}

function read_reply(words) {
    var menu_changed = false;
    var p = 0;
    while (words.length - p >= 3) {
        if (words.length - p < 6) {
            console.log('Reply ends inside a record head');
            return;
        }
        var type = words[p];
        var length = words[p + 1] + words[p + 2] * 65536;
        var id = words[p + 3];
        var viewIndex = words[p + 4];
        var flags = words[p + 5];
        var start = p + 6;
        var end = start + length;
        if (end >= words.length) {
            console.log('Record of widget ' + id + ' is longer than the reply');
            return;
        }
        var widget = WIDGET[id];
        // A DCWAVE widget's record carries the type WAVE.
        var expected = widget === undefined ? -1 : widget.type;
        if (widget === undefined) {
            console.log('Record for unknown widget ' + id);
        } else if (type != expected && !(expected == WIDGETTYPE.WAVE && type == WIDGETTYPE.DCWAVE)) {
            console.log('Record of widget ' + id + ' has type ' + type + ', expected ' + expected);
        } else {
            widget.active = (flags & 1) != 0;
            widget.enabled = (flags & 2) != 0;
            widget.editable = (flags & 4) != 0;
            if (widget.menu_shown !== undefined && widget.menu_shown != widget.active) {
                widget.menu_shown = widget.active;
                menu_changed = true;
            }
            if (type == WIDGETTYPE.WAVE)
                widget.zoomable = widget.editable;
            var read;
            try {
                read = read_payload(widget, type, viewIndex, flags, words.subarray(start, end));
            } catch (e) {
                console.log('Record of widget ' + id + ': ' + e.message);
                read = length;
            }
            if (read != length)
                console.log('Record of widget ' + id + ' read ' + read + ' of ' + length + ' words');
            if (words[end] != RECORD_END)
                console.log('Record of widget ' + id + ' lacks its end word');
        }
        p = end + 1;
    }
    if (menu_changed)
        reload_menu();
}

// ---- the frame loop --------------------------------------------------------------------

function frame() {
    if (RELOADING)
        return;
    // The next frame is asked for first: a fault in one round must not end
    // the updates of the page.
    window.requestAnimationFrame(frame);
    try {
        if (SERVER_NEXTDATA === null && !SERVER_REQUEST_WAITING) {
            send_request();
        } else if (SERVER_NEXTDATA !== null) {
            var words = SERVER_NEXTDATA;
            SERVER_NEXTDATA = null;
            if (!SERVER_REQUEST_WAITING)
                send_request();
            read_reply(words);
        }
    } catch (e) {
        SERVER_REQUEST_WAITING = false;
        console.error('Update client: ' + e.message);
    }
}

$(document).ready(function () {
    DEBUG = false;
    Varkel.event('send', on_receive);
    build_colours();
    $(window).bind('beforeunload', function () {
        RELOADING = true;
        close_websocket();
    });
    if (typeof WIDGET === 'undefined' || typeof GUI_INDEX === 'undefined')
        return;
    window.requestAnimationFrame(frame);
});
