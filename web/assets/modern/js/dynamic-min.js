// The newer web interface of the decoder: one page whose menu and pages come
// from "layout.json", whose widgets are kept current by update requests
// (WebSocket first, HTTP as fall-back), and whose displays draw the pictures
// the server renders. Plain modern JavaScript, nothing loaded from elsewhere.
//
// The first part (TwxWire) holds the request and reply forms; it has no
// browser dependencies, so node runs its tests.
(function (root) {
  "use strict";

  // ======================================================================
  // Request and reply forms
  // ======================================================================
  const TwxWire = (function () {
    const TYPE = {
      OMITTED: 0, WAVE: 1, MPX: 2, RF: 3, PEQ: 4, DISPLAYONE: 5, DISPLAYTWO: 6, SLIDER: 7, BOOL_CHECK: 8, HEX: 9,
      DEC: 10, STRING: 11, ENUM: 12, BOOL_SWITCH: 13, ENUMACTION2: 14, MBBANDS: 15, BUTTON: 16, SPECTRUM: 17,
      ENUMACTION2A: 18, VARKELKOEKERROR: 19, TRAVOXRECEIVER: 20, HEADER: 21, DISPLAYDBS: 22, LINK: 23,
      BOOL_STATUS: 24, LISTMANAGER: 25, DCWAVE: 26,
    };
    const DISPLAYS = new Set([TYPE.WAVE, TYPE.DCWAVE, TYPE.TRAVOXRECEIVER, TYPE.MPX, TYPE.RF, TYPE.SPECTRUM,
      TYPE.PEQ, TYPE.MBBANDS]);
    const BOOLS = new Set([TYPE.BOOL_CHECK, TYPE.BOOL_SWITCH, TYPE.BOOL_STATUS]);
    const SLIDERS = new Set([TYPE.SLIDER, TYPE.HEX, TYPE.DEC]);
    const FLAG = { ACTIVE: 1, ENABLED: 2, EDITABLE: 4, INITIAL: 8 };
    const CHECK_WORD = 9999;
    const NO_MARK = 32768;

    // The request word in upper-case hexadecimal; null for an id that does
    // not fit in 16 bits.
    function word(id, forced, initial, view) {
      if (!(id >= 0 && id <= 65535)) return null;
      return (id + (forced ? 65536 : 0) + (initial ? 131072 : 0) + (view || 0) * 262144).toString(16).toUpperCase();
    }

    const utf8Encoder = typeof TextEncoder !== "undefined" ? new TextEncoder() : null;
    const utf8Decoder = typeof TextDecoder !== "undefined" ? new TextDecoder("utf-8") : null;

    // A text as fields: its UTF-8 byte count, then one field per byte; an
    // empty text is the count and an empty field ("0,").
    function textFields(text) {
      const bytes = utf8Encoder.encode(text);
      return bytes.length === 0 ? [0, ""] : [bytes.length].concat(Array.from(bytes));
    }

    const floatView = new Float32Array(1);
    const bitsView = new Uint32Array(floatView.buffer);
    // The bit pattern of a single-precision number as an unsigned integer.
    function floatBits(x) {
      floatView[0] = x;
      return bitsView[0];
    }

    // A 32-bit value as two unsigned 16-bit fields, low first.
    function split32(v) {
      const u = v >>> 0;
      return [u & 0xFFFF, u >>> 16];
    }

    function segment(w, fields) {
      let s = w;
      if (fields) for (const f of fields) s += "," + f;
      return s + "/";
    }

    // SHA-256 of a byte array, as 64 lower-case hexadecimal digits.
    const K = new Uint32Array([
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
      0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
      0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
      0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2]);
    function sha256Hex(bytes) {
      const length = bytes.length;
      const blocks = Math.ceil((length + 9) / 64);
      const m = new Uint8Array(blocks * 64);
      m.set(bytes);
      m[length] = 0x80;
      const bits = length * 8;
      const view = new DataView(m.buffer);
      view.setUint32(m.length - 8, Math.floor(bits / 0x100000000));
      view.setUint32(m.length - 4, bits >>> 0);
      const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
        0x5be0cd19]);
      const w = new Uint32Array(64);
      const rot = (x, n) => (x >>> n) | (x << (32 - n));
      for (let b = 0; b < blocks; ++b) {
        for (let i = 0; i < 16; ++i) w[i] = view.getUint32(b * 64 + i * 4);
        for (let i = 16; i < 64; ++i) {
          const s0 = rot(w[i - 15], 7) ^ rot(w[i - 15], 18) ^ (w[i - 15] >>> 3);
          const s1 = rot(w[i - 2], 17) ^ rot(w[i - 2], 19) ^ (w[i - 2] >>> 10);
          w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        let [a, bb, c, d, e, f, g, hh] = h;
        for (let i = 0; i < 64; ++i) {
          const t1 = (hh + (rot(e, 6) ^ rot(e, 11) ^ rot(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i]) >>> 0;
          const t2 = ((rot(a, 2) ^ rot(a, 13) ^ rot(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c))) >>> 0;
          hh = g; g = f; f = e; e = (d + t1) >>> 0; d = c; c = bb; bb = a; a = (t1 + t2) >>> 0;
        }
        h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
      }
      return Array.from(h, (x) => x.toString(16).padStart(8, "0")).join("");
    }

    // The digest a password field sends: SHA-256 of the partner's value,
    // ":%=", the password and "-7$$", one byte per character; null when a
    // character lies beyond U+00FF.
    function passwordDigest(partner, password) {
      const text = partner + ":%=" + password + "-7$$";
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) {
        const c = text.charCodeAt(i);
        if (c > 0xFF) return null;
        bytes[i] = c;
      }
      return sha256Hex(bytes);
    }

    // RSA-OAEP encryption (RFC 8017, SHA-256 and MGF1-SHA-256, no label) of
    // a text of byte-sized characters to the public key (n, e) in
    // hexadecimal digits, as 2k hexadecimal digits for a k-byte modulus; null
    // when the text is too long for the key. `random(n)` gives n random
    // bytes. The log-in seals its challenge and digest with it: the page runs
    // on plain HTTP, where browsers give it no crypto.subtle.
    function hexBytes(hex) {
      const out = new Uint8Array(hex.length >> 1);
      for (let i = 0; i < out.length; ++i) out[i] = parseInt(hex.substr(2 * i, 2), 16);
      return out;
    }
    function mgf1(seed, length) {
      const mask = new Uint8Array(length);
      const block = new Uint8Array(seed.length + 4);
      block.set(seed);
      for (let counter = 0, done = 0; done < length; ++counter, done += 32) {
        new DataView(block.buffer).setUint32(seed.length, counter);
        const h = hexBytes(sha256Hex(block));
        mask.set(h.subarray(0, Math.min(32, length - done)), done);
      }
      return mask;
    }
    function rsaOaepSeal(modulusHex, exponentHex, text, random) {
      const n = BigInt("0x" + modulusHex);
      const k = Math.ceil(n.toString(16).length / 2);
      const hLen = 32;
      if (text.length > k - 2 * hLen - 2) return null;
      const db = new Uint8Array(k - hLen - 1);
      db.set(hexBytes(sha256Hex(new Uint8Array(0))));
      db[db.length - text.length - 1] = 1;
      for (let i = 0; i < text.length; ++i) db[db.length - text.length + i] = text.charCodeAt(i) & 0xFF;
      const seed = random(hLen);
      const dbMask = mgf1(seed, db.length);
      for (let i = 0; i < db.length; ++i) db[i] ^= dbMask[i];
      const seedMask = mgf1(db, hLen);
      for (let i = 0; i < hLen; ++i) seed[i] ^= seedMask[i];
      const em = new Uint8Array(k);
      em.set(seed, 1);
      em.set(db, 1 + hLen);
      let base = BigInt("0x" + Array.from(em, (b) => b.toString(16).padStart(2, "0")).join("")) % n;
      let exponent = BigInt("0x" + exponentHex);
      let c = 1n;
      while (exponent > 0n) {
        if (exponent & 1n) c = (c * base) % n;
        base = (base * base) % n;
        exponent >>= 1n;
      }
      return c.toString(16).padStart(2 * k, "0");
    }

    // Reads 16-bit words of a record's payload; past its end every read
    // gives 0 and marks the reader overrun.
    class Reader {
      constructor(words, pos, end) {
        this.w = words;
        this.pos = pos;
        this.end = end;
        this.overrun = false;
      }
      left() { return this.end - this.pos; }
      u16() {
        if (this.pos >= this.end) {
          this.overrun = true;
          return 0;
        }
        return this.w[this.pos++];
      }
      s16() { return (this.u16() << 16) >> 16; }
      s32() {
        const low = this.u16();
        return low | (this.u16() << 16);
      }
      // A level: 16,384 is 1.0; above 2.0 means none (null).
      level() {
        const v = this.u16();
        return v > 32768 ? null : v / 16384;
      }
      // A counted text, two bytes per word, first byte high; zero bytes dropped.
      text() {
        const n = this.u16();
        const bytes = [];
        for (let i = 0; i < n; i += 2) {
          const v = this.u16();
          if (v >> 8) bytes.push(v >> 8);
          if (i + 1 < n && (v & 0xFF)) bytes.push(v & 0xFF);
        }
        return utf8Decoder.decode(new Uint8Array(bytes));
      }
      words(n) {
        const take = Math.max(0, Math.min(n, this.left()));
        const out = this.w.subarray(this.pos, this.pos + take);
        this.pos += take;
        if (take < n) this.overrun = true;
        return out;
      }
    }

    // Little-endian 16-bit words of a reply body (an odd byte count cannot be read).
    function replyWords(buffer, offset) {
      const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
      const start = offset || 0;
      if ((bytes.length - start) % 2 !== 0) return null;
      const n = (bytes.length - start) / 2;
      const out = new Uint16Array(n);
      for (let i = 0; i < n; ++i) out[i] = bytes[start + 2 * i] | (bytes[start + 2 * i + 1] << 8);
      return out;
    }

    function textAttributes(r) {
      return { maxLength: r.u16(), password: r.u16() !== 0, noStore: r.u16() !== 0, multiLine: r.u16() !== 0,
        hashWith: r.s32() };
    }
    function scale(r) {
      return { scaleType: r.s32(), range: r.s32(), start: r.s32(), step1: r.s32(), step2: r.s32() };
    }

    // The label and the type's fixed attributes.
    function readInitial(type, r) {
      const label = r.text().replace(/&mu;/g, "\u00B5");
      let info = {};
      if (type === TYPE.DISPLAYDBS) info = scale(r);
      else if (type === TYPE.DISPLAYONE || type === TYPE.DISPLAYTWO) info = Object.assign({ origin: r.level() }, scale(r));
      else if (type === TYPE.STRING) info = textAttributes(r);
      else if (SLIDERS.has(type)) info = Object.assign({ steps: [r.u16(), r.u16(), r.u16()] }, textAttributes(r));
      else if (BOOLS.has(type)) info = { inverted: r.u16() !== 0 };
      else if (type === TYPE.LISTMANAGER) info = { min: r.s32(), max: r.s32() };
      else if (type === TYPE.LINK) info = { address: r.text(), upload: r.u16() !== 0 };
      return { label: label, info: info };
    }

    function readPicture(type, r, flags) {
      const pic = { width: r.u16(), height: r.u16() };
      if (pic.width === 0 || (flags & (FLAG.ACTIVE | FLAG.ENABLED)) !== (FLAG.ACTIVE | FLAG.ENABLED)) return pic;
      if (r.left() === 0) return pic;
      if (type === TYPE.WAVE || type === TYPE.DCWAVE) {
        pic.fade = r.u16() !== 0;
        pic.scroll = r.u16();
        pic.first = r.u16();
        pic.span = (r.s32() >>> 0) / 2048;
        const count = Math.max(0, pic.width - pic.first);
        pic.columns = r.words(Math.min(count, Math.floor(r.left() / 8)) * 8);
      } else if (type === TYPE.MPX) {
        pic.columns = r.words(Math.min(pic.width, Math.floor(r.left() / 6)) * 6);
      } else if (type === TYPE.TRAVOXRECEIVER) {
        pic.columns = r.words(Math.min(pic.width, Math.floor(r.left() / 4)) * 4);
      } else if (type === TYPE.RF) {
        pic.bars = r.words(pic.width);
        pic.curves = r.words(2 * pic.width);
      } else if (type === TYPE.SPECTRUM) {
        pic.columns = [];
        for (let c = 0; c < pic.width && r.left() > 0; ++c) {
          const t = r.u16();
          const rows = new Uint8Array(t + 2);
          for (let k = 0; k <= Math.floor(t / 2); ++k) {
            const v = r.u16();
            rows[2 * k] = v >> 8;
            rows[2 * k + 1] = v & 0xFF;
          }
          pic.columns.push(rows.subarray(0, t + 1));
        }
      } else {
        r.words(r.left());  // forms this program never sends
      }
      return pic;
    }

    function readValue(type, r, flags) {
      if (SLIDERS.has(type)) {
        return { count: r.s32(), position: r.s32(), defaultPosition: r.s32(), text: r.text(), edit: r.text() };
      }
      if (BOOLS.has(type)) return { on: r.u16() !== 0 };
      if (type === TYPE.LISTMANAGER) return { value: r.s32() };
      if (type === TYPE.STRING) return { text: r.text(), edit: r.text() };
      if (type === TYPE.ENUM || type === TYPE.ENUMACTION2) {
        const v = {};
        if (r.u16() !== 0) v.value = r.s32();
        if (r.left() > 0) {
          const n = r.u16();
          v.options = [];
          for (let i = 0; i < n && !r.overrun; ++i) {
            v.options.push({ value: r.s32(), level: r.s16(), selectable: r.u16() !== 0, text: r.text() });
          }
        }
        return v;
      }
      if (type === TYPE.VARKELKOEKERROR) {
        const entries = [];
        while (r.left() >= 4) {
          const e = { index: r.s32(), count: r.s32() };
          if (e.count !== 0) e.text = r.text();
          entries.push(e);
        }
        return { entries: entries };
      }
      if (type === TYPE.DISPLAYONE) {
        if ((flags & 3) !== 3) return null;
        return { main: r.level(), extra: r.level(), overlay: r.level(), median: r.level(), colour: r.u16(),
          error: r.text() };
      }
      if (type === TYPE.DISPLAYTWO) {
        if ((flags & 3) !== 3) return null;
        const l = [];
        for (let i = 0; i < 8; ++i) l.push(r.level());
        return { levels: l, gate: r.u16() !== 0, colourLeft: r.u16(), colourRight: r.u16() };
      }
      if (DISPLAYS.has(type)) return readPicture(type, r, flags);
      r.words(r.left());
      return null;
    }

    // The widget records of a reply: { type, id, view, flags, label?, info?,
    // value?, intact }. A record whose length disagrees with its contents is
    // read up to its check word all the same (intact false).
    function parseReply(words) {
      const records = [];
      let i = 0;
      while (words.length - i >= 3) {
        if (words.length - i < 6) break;
        const type = words[i];
        const length = words[i + 1] + words[i + 2] * 65536;
        const rec = { type: type, id: words[i + 3], view: (words[i + 4] << 16) >> 16, flags: words[i + 5] };
        const start = i + 6;
        const end = Math.min(start + length, words.length);
        const r = new Reader(words, start, end);
        if (length > 0) {
          if (rec.flags & FLAG.INITIAL) Object.assign(rec, readInitial(type, r));
          if (r.left() > 0) rec.value = readValue(type, r, rec.flags);
        }
        rec.intact = !r.overrun && r.pos === end && words[end] === CHECK_WORD;
        records.push(rec);
        i = end + 1;
      }
      return records;
    }

    return { TYPE, DISPLAYS, BOOLS, SLIDERS, FLAG, NO_MARK, word, textFields, floatBits, split32, segment,
      sha256Hex, passwordDigest, rsaOaepSeal, Reader, replyWords, parseReply };
  })();

  if (typeof module !== "undefined" && module.exports) module.exports = TwxWire;
  if (typeof document === "undefined") return;

  // ======================================================================
  // The application
  // ======================================================================
  const W = TwxWire;
  const TYPE = W.TYPE;
  const FLAG = W.FLAG;
  const TITLE_ID = 10855;
  const MAX_WIDTH = {};
  MAX_WIDTH[TYPE.WAVE] = MAX_SIZE_X_WAVE;
  MAX_WIDTH[TYPE.DCWAVE] = MAX_SIZE_X_WAVE;
  MAX_WIDTH[TYPE.TRAVOXRECEIVER] = MAX_SIZE_X_TRVXRECEIVER;
  MAX_WIDTH[TYPE.MBBANDS] = MAX_SIZE_X_MBBANDS;
  MAX_WIDTH[TYPE.PEQ] = MAX_SIZE_X_PEQ;
  MAX_WIDTH[TYPE.RF] = MAX_SIZE_X_RF;
  MAX_WIDTH[TYPE.SPECTRUM] = MAX_SIZE_X_SPECTRUM;
  MAX_WIDTH[TYPE.MPX] = MAX_SIZE_X_MPX;

  const instancePrefix = window.determineUrlInstancePrefix();
  // The session id the page goes on with once logged in: chosen here and
  // sealed with the password, so that nobody who knew the id before the
  // log-in acts with its rights (the server moves the session to it).
  let nextSession = null;
  const instancePrefixNoGlobal = window.determineUrlInstancePrefix_noglobalprefix();

  // ---------------------------------------------------------------- helpers

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function typeOf(id) { return Object.prototype.hasOwnProperty.call(T, id) ? T[id] : "unknown"; }
  function drawable(id) { const t = typeOf(id); return t !== "unknown" && t !== TYPE.OMITTED; }
  function caption(label) {
    if (label === null || label === undefined) return "";
    const bar = label.indexOf("|");
    return bar < 0 ? label : label.substring(0, bar);
  }

  // ---------------------------------------------------------------- widgets

  // The client's record of one widget id, in the global WIDGETS.
  function widget(id) {
    let w = WIDGETS[id];
    if (!w) {
      w = WIDGETS[id] = {
        id: id, type: typeOf(id), label: null, info: null, value: null, flags: 0, needInitial: true, seen: false,
        forced: true, changes: [], views: [], mounts: 0, renderers: new Set(),
      };
      if (w.type === "unknown") w.label = "Unknown widget #" + id;
    }
    return w;
  }
  function isActive(w) { return (w.flags & FLAG.ACTIVE) !== 0; }
  function isEnabled(w) { return (w.flags & FLAG.ENABLED) !== 0; }
  function isEditable(w) { return (w.flags & FLAG.EDITABLE) !== 0; }

  // Widgets on screen: named in every request while they stay mounted.
  const mounted = new Map();  // id -> count
  function mount(w, renderer) {
    w.mounts += 1;
    mounted.set(w.id, (mounted.get(w.id) || 0) + 1);
    if (renderer) {
      w.renderers.add(renderer);
      renderer(w);
    }
    w.forced = true;
  }
  function unmount(w, renderer) {
    w.mounts -= 1;
    const n = (mounted.get(w.id) || 1) - 1;
    if (n <= 0) mounted.delete(w.id);
    else mounted.set(w.id, n);
    if (renderer) w.renderers.delete(renderer);
  }
  function changed(w) { for (const r of w.renderers) r(w); }
  function queue(w, fields) {
    w.changes.push(fields);
    w.forced = true;
    wakeLoop();
  }

  // The mounts of the page being shown, undone when it goes.
  let pageMounts = [];
  function pageMount(w, renderer) {
    mount(w, renderer);
    pageMounts.push(() => unmount(w, renderer));
  }

  // ---------------------------------------------------------------- requests

  function buildRequest() {
    let text = "";
    for (const id of mounted.keys()) {
      const w = widget(id);
      if (W.DISPLAYS.has(w.type)) {
        const change = w.changes.shift();
        if (w.views.length === 0) continue;
        w.views.forEach((view, index) => {
          const word = W.word(id, w.forced || view.forced, w.needInitial, index);
          if (word === null) return;
          const size = view.size();
          let fields = [size.width, size.height];
          if (change && index === 0) fields = fields.concat(change);
          text += W.segment(word, fields);
          view.forced = false;
        });
      } else {
        const word = W.word(id, w.forced, w.needInitial, 0);
        if (word === null) {
          console.warn("Widget id " + id + " cannot be requested");
          continue;
        }
        text += W.segment(word, w.changes.shift());
      }
      w.forced = w.changes.length > 0;
    }
    return text;
  }

  function applyReply(words) {
    for (const rec of W.parseReply(words)) {
      if (!rec.intact) console.warn("Widget record " + rec.id + " has a wrong length");
      const w = widget(rec.id);
      if (w.type !== rec.type && w.type !== "unknown") console.warn("Widget " + rec.id + " came as type " + rec.type);
      w.flags = rec.flags;
      w.seen = true;
      if (rec.label !== undefined) {
        w.label = rec.label;
        w.info = rec.info;
        w.needInitial = false;
      }
      if (rec.value) {
        if (W.DISPLAYS.has(rec.type)) {
          const view = w.views[rec.view];
          if (view) view.draw(rec.value, rec.type);
        } else {
          w.value = rec.value;
        }
      }
      changed(w);
      if (rec.id === TITLE_ID || rec.id === layout.top) updateTitle();
    }
  }

  // ---------------------------------------------------------------- connection

  const status = {
    errorStatus: -1, text: "", retrying: false, busy: false, retryIn: -1, usingWebSocket: WEBSOCKETS_SUPPORTED,
    webSocketOpen: false, errors: 0, inProgress: false, framesWaiting: 0, lastRequest: null,
    prefix: instancePrefix, prefixNoGlobal: instancePrefixNoGlobal,
  };
  window.twxConnectionStatus = status;
  let reply = null;         // words waiting to be read
  let resend = false;       // the last request got no reply: send it again
  let socket = null;
  let everLost = false;     // the server was unreachable during this page's life
  let loopRunning = false;
  let countdownTimer = null;
  let httpFailures = 0;
  // The server refuses a channel before it opens when every channel place
  // it keeps is taken, or this machine holds as many as one machine may
  // (other tabs, other engineers): the page says so, goes on over plain
  // requests (which take a worker only while they are answered), tries
  // again after a pause, and after a few refusals stays with plain requests. A channel that never opened
  // while the server answered until then is such a refusal; after a loss
  // the server may be gone, and its requests say so.
  const BUSY_RETRY_MS = 2000;
  const BUSY_REFUSALS_BEFORE_HTTP = 3;
  let busyRefusals = 0;
  let socketRetryAt = 0;

  // `busy`: the server is there but has no room for a channel just now.
  function fail(code, text, retrying, busy) {
    status.errorStatus = code;
    status.text = text;
    status.retrying = retrying;
    status.busy = !!busy;
    if (code === 0 && !busy) everLost = true;
    showOverlay();
  }
  function recovered() {
    if (status.errorStatus === -1) return;
    status.errorStatus = -1;
    status.text = "";
    status.retrying = false;
    status.busy = false;
    status.retryIn = -1;
    showOverlay();
  }
  // A status that ends the loop; a session lost after an outage is the
  // server restarted: a new page load gets a new session.
  function stop(code, text) {
    // After a log-in the session goes on as nextSession: the request that
    // met the old id goes again.
    if (code === 409 && nextSession !== null) {
      GUI_INDEX = nextSession;
      nextSession = null;
      resend = true;
      wakeLoop();
      return;
    }
    if (code === 409 && everLost) {
      window.location.reload();
      return;
    }
    fail(code, text, false);
  }

  // An update request as a WebSocket message: the path without the global prefix.
  function socketText(segments) { return instancePrefixNoGlobal + "update" + GUI_INDEX + "/" + segments; }

  function openSocket() {
    const s = new WebSocket("ws://" + window.twxUrl + instancePrefixNoGlobal + "websocket/");
    s.binaryType = "arraybuffer";
    socket = s;
    let opened = false;
    s.onopen = () => {
      opened = true;
      status.webSocketOpen = true;
      status.errors = 0;
      // After a busy refusal the first reply shows that this one is a place.
      if (!status.busy) recovered();
      if (status.inProgress) s.send(socketText(status.lastRequest !== null ? status.lastRequest : buildRequest()));
    };
    s.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer) || event.data.byteLength < 2) return;
      const bytes = new Uint8Array(event.data);
      const code = (bytes[0] << 8) | bytes[1];
      status.inProgress = false;
      busyRefusals = 0;
      if (status.busy) recovered();
      if (code !== 0) {
        stop(code, code === 409 ? "Session expired" : "Error " + code);
        return;
      }
      const words = W.replyWords(bytes, 2);
      if (words === null) {
        fail(1, "Unreadable reply", false);
        return;
      }
      reply = words;
    };
    s.onclose = (event) => {
      if (socket !== s) return;
      socket = null;
      status.webSocketOpen = false;
      if (event.code === 1000) return;
      // A request that got no reply goes again, on the next socket or over HTTP.
      if (status.inProgress) resend = true;
      status.inProgress = false;
      if (!opened && status.errors === 0) {
        busyRefusals += 1;
        socketRetryAt = Date.now() + BUSY_RETRY_MS;
        if (busyRefusals >= BUSY_REFUSALS_BEFORE_HTTP) status.usingWebSocket = false;
        fail(0, "All of the server's connections for live updates are in use", true, true);
        wakeLoop();
        return;
      }
      status.errors += 1;
      if (status.errors >= 10) status.usingWebSocket = false;
      if (status.errorStatus === -1 || status.retrying) fail(0, "Server unreachable", true);
      wakeLoop();
    };
  }

  // A page left for another, which the browser may keep to come back to,
  // gives its channel back at once and asks nothing more: the server keeps
  // few places, two for this machine, and a kept page's channel would hold
  // one until the server closed it as idle. A page brought back goes on.
  let left = false;
  window.addEventListener("pagehide", () => {
    left = true;
    const s = socket;
    if (s === null) return;
    socket = null;
    status.webSocketOpen = false;
    if (status.inProgress) resend = true;
    status.inProgress = false;
    s.close(1000);
  });
  window.addEventListener("pageshow", () => {
    if (!left) return;
    left = false;
    wakeLoop();
  });

  function postUpdate(text, timeoutMs) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    return fetch(instancePrefix + "update" + GUI_INDEX + "/" + text, { method: "POST", signal: controller.signal,
      cache: "no-store" })
      .then((r) => r.arrayBuffer().then((body) => ({ status: r.status, statusText: r.statusText, body: body })))
      .catch(() => ({ status: 0 }))
      .finally(() => clearTimeout(timer));
  }

  let httpInFlight = false;
  function sendHttp(text) {
    status.inProgress = true;
    httpInFlight = true;
    postUpdate(text, 6000).then((answer) => {
      httpInFlight = false;
      status.inProgress = false;
      if (answer.status === 200) {
        httpFailures = 0;
        recovered();
        const words = W.replyWords(answer.body, 0);
        if (words === null) fail(1, "Unreadable reply", false);
        else reply = words;
      } else if (answer.status === 0) {
        resend = true;
        status.errors += 1;
        httpFailures += 1;
        fail(0, "Server unreachable", true);
        if (httpFailures >= 10) startCountdown(5);
      } else if (answer.status === 409) {
        stop(409, answer.statusText + "; session expired");
      } else {
        stop(answer.status, answer.statusText);
      }
      wakeLoop();
    });
  }

  // After ten failed requests: count down, probe, and reload at the first
  // answer (a new page load takes a new session).
  function startCountdown(seconds) {
    status.retrying = true;
    status.retryIn = seconds;
    showOverlay();
    clearInterval(countdownTimer);
    countdownTimer = setInterval(() => {
      status.retryIn -= 1;
      showOverlay();
      if (status.retryIn > 0) return;
      clearInterval(countdownTimer);
      countdownTimer = null;
      postUpdate("", 6000).then((answer) => {
        if (answer.status === 0) startCountdown(10);
        else window.location.reload();
      });
    }, 1000);
  }

  function send() {
    if (countdownTimer !== null || left || httpInFlight) return;
    // After a busy refusal the next channel is asked for a little later;
    // until then the page goes on over plain requests, so that it shows its
    // values at once.
    const overHttp = !status.usingWebSocket || (socket === null && Date.now() < socketRetryAt);
    const text = resend && status.lastRequest !== null ? status.lastRequest : buildRequest();
    resend = false;
    status.lastRequest = text;
    if (!overHttp) {
      if (socket === null) {
        // The request goes out once the socket is open.
        status.lastRequest = text;
        status.inProgress = true;
        openSocket();
        return;
      }
      if (!status.webSocketOpen) return;
      status.inProgress = true;
      socket.send(socketText(text));
    } else {
      sendHttp(text);
    }
  }

  function frame() {
    loopRunning = false;
    if (status.errorStatus >= 0 && !status.retrying) return;
    if (status.usingWebSocket && !status.webSocketOpen && status.errors === 0) {
      status.framesWaiting += 1;
      if (status.framesWaiting >= 10000) {
        status.usingWebSocket = false;
        if (socket) socket.close(1000);
        socket = null;
        // The request that waited for the channel's opening goes over
        // plain requests: it may carry what the user typed.
        if (status.inProgress) resend = true;
        status.inProgress = false;
      }
    }
    if (reply !== null) {
      const words = reply;
      reply = null;
      send();
      applyReply(words);
    } else if (!status.inProgress || (status.usingWebSocket && socket === null)) {
      send();
    }
    wakeLoop();
  }
  function wakeLoop() {
    if (loopRunning) return;
    if (status.errorStatus >= 0 && !status.retrying) return;
    loopRunning = true;
    requestAnimationFrame(frame);
  }

  function showOverlay() {
    const overlay = document.getElementById("twx-overlay");
    const s = status.errorStatus;
    overlay.hidden = s < 0;
    if (s < 0) return;
    document.getElementById("twx-overlay-title").textContent = status.busy ? "Server Busy" : "Connection Lost";
    document.getElementById("twx-overlay-status").textContent =
      s === 0 ? status.text : s + " (" + status.text + ")";
    document.getElementById("twx-spinner").hidden = s !== 0;
    document.getElementById("twx-overlay-retry").textContent = s !== 0 ? ""
      : status.retryIn > 0 ? "Attempting to reconnect in " + status.retryIn + "..." : "Attempting to reconnect...";
    document.getElementById("twx-renew").hidden = s !== 409;
  }

  // ---------------------------------------------------------------- widget views

  function setVisible(e, w) { e.hidden = !isActive(w); }

  function labelled(w, box, body) {
    const name = el("label", "twx-caption");
    box.appendChild(name);
    box.appendChild(body);
    return name;
  }

  function boolView(w) {
    const box = el("div", "twx-widget twx-bool");
    let control;
    if (w.type === TYPE.BOOL_STATUS) {
      control = el("span", "twx-lamp");
    } else {
      control = el("input", w.type === TYPE.BOOL_SWITCH ? "twx-switch" : "twx-check");
      control.type = "checkbox";
      control.addEventListener("change", () => {
        w.pending = control.checked;
        queue(w, [control.checked ? 1 : 0]);
      });
    }
    const name = labelled(w, box, control);
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
      let on = w.value ? w.value.on : false;
      if (w.pending !== undefined) {
        if (w.value && w.value.on === w.pending && w.changes.length === 0) w.pending = undefined;
        else on = w.pending;
      }
      if (w.info && w.info.inverted) on = !on;
      if (w.type === TYPE.BOOL_STATUS) control.classList.toggle("twx-on", on);
      else {
        control.checked = on;
        control.disabled = !isEditable(w) || !isEnabled(w);
      }
      box.classList.toggle("twx-disabled", !isEnabled(w));
    }];
  }

  function sliderView(w) {
    const box = el("div", "twx-widget twx-slider");
    const name = el("label", "twx-caption");
    const shown = el("span", "twx-value");
    const range = el("input", "twx-range");
    range.type = "range";
    range.min = 0;
    const field = el("input", "twx-field");
    field.type = "text";
    field.spellcheck = false;
    box.append(name, shown, range, field);
    const mode = (e) => (e.ctrlKey ? 1 : e.shiftKey ? 2 : 0);
    let dragMode = 0;
    range.addEventListener("pointerdown", (e) => { dragMode = mode(e); });
    range.addEventListener("input", () => {
      const count = w.value ? w.value.count : 0;
      if (count > 0) queue(w, [1, W.floatBits(Number(range.value) / count), dragMode]);
    });
    range.addEventListener("wheel", (e) => {
      if (range.disabled) return;
      e.preventDefault();
      queue(w, [2, W.floatBits(-e.deltaY / 150), mode(e)]);
    }, { passive: false });
    range.addEventListener("dblclick", () => {
      const v = w.value;
      if (v && v.count > 0) queue(w, [1, W.floatBits(v.defaultPosition / v.count), 0]);
    });
    field.addEventListener("keydown", (e) => {
      if (e.key === "Enter") field.blur();
      if (e.key === "Escape") {
        field.dataset.dirty = "";
        field.value = w.value ? w.value.edit : "";
        field.blur();
      }
    });
    field.addEventListener("input", () => { field.dataset.dirty = "1"; });
    field.addEventListener("change", () => {
      if (field.dataset.dirty) queue(w, [3].concat(W.textFields(field.value)));
      field.dataset.dirty = "";
    });
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
      const v = w.value;
      const writable = isEditable(w) && isEnabled(w);
      range.disabled = !writable;
      field.readOnly = !writable;
      box.classList.toggle("twx-disabled", !isEnabled(w));
      if (!v) return;
      shown.textContent = v.text;
      range.max = Math.max(v.count, 1);
      if (document.activeElement !== range) range.value = v.position;
      if (document.activeElement !== field) field.value = v.edit;
    }];
  }

  // A password field is never filled from the server: it shows the
  // server's asterisks as a hint, and what the user types leaves the page
  // only as a digest (or, without a partner field, once as typed) and is
  // cleared at once.
  function stringView(w) {
    const box = el("div", "twx-widget twx-string");
    const name = el("label", "twx-caption");
    const shown = el("span", "twx-value");
    box.append(name, shown);
    let field = null;
    let kind = "";
    function makeField(info) {
      const wanted = info.password ? "password" : info.multiLine ? "area" : "text";
      if (field && kind === wanted) return;
      if (field) field.remove();
      kind = wanted;
      field = el(wanted === "area" ? "textarea" : "input", "twx-field");
      if (wanted !== "area") field.type = wanted;
      if (info.maxLength > 0) field.maxLength = info.maxLength;
      field.spellcheck = false;
      field.autocomplete = info.password ? (info.noStore ? "new-password" : "current-password") : "off";
      field.addEventListener("input", () => { field.dataset.dirty = "1"; });
      field.addEventListener("keydown", (e) => {
        if (e.key === "Enter" && wanted !== "area") field.blur();
      });
      field.addEventListener("change", () => {
        if (!field.dataset.dirty) return;
        field.dataset.dirty = "";
        const typed = field.value;
        if (info.password) {
          field.value = "";
          if (info.hashWith >= 0 && typed !== "") {
            const digest = W.passwordDigest(partnerText(info.hashWith), typed);
            if (digest === null) {
              showMessage("A password can only hold characters up to U+00FF.");
              return;
            }
            // A password goes sealed with a challenge of the server's, good
            // once: the current one of a log-in, with the session id the page
            // goes on with, and a new one on the account editor, whose
            // digest would log in whoever saw it.
            const logIn = !info.noStore;
            const sent = sealedDigest(digest, logIn);
            if (sent === null) {
              showMessage(logIn ? "The log-in could not be prepared: the server gave no challenge. Try again."
                                : "The new password could not be sent: the server gave no challenge. Try again.");
              return;
            }
            queue(w, W.textFields(sent));
            return;
          }
        }
        // The field shows this text until the server's answer to it: not the
        // answer to a request before it, which may still hold the text
        // before (a log-in's user name emptied), though an earlier text's
        // answer was seen.
        w.pendingText = typed;
        w.pendingSeen = false;
        queue(w, W.textFields(typed));
      });
      box.appendChild(field);
    }
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
      const info = w.info || {};
      const writable = isEditable(w) && isEnabled(w);
      box.classList.toggle("twx-disabled", !isEnabled(w));
      if (!writable && !info.password) {
        if (field) field.remove();
        field = null;
        kind = "";
        shown.textContent = w.value ? w.value.text : "";
        shown.classList.toggle("twx-multiline", !!info.multiLine);
        return;
      }
      shown.textContent = "";
      makeField(info);
      field.readOnly = !writable;
      if (info.password) {
        field.placeholder = w.value && w.value.text ? "\u2022".repeat(Math.max(8, w.value.text.length)) : "";
        return;
      }
      const text = w.value ? w.value.edit : "";
      if (w.pendingText !== undefined) {
        if (text === w.pendingText || w.changes.length === 0 && w.value && w.pendingSeen) w.pendingText = undefined;
        w.pendingSeen = w.changes.length === 0;
      }
      if (document.activeElement !== field && !field.dataset.dirty && w.pendingText === undefined) field.value = text;
    }];
  }
  // A digest sealed with a new challenge of this session (see the server's
  // "/login_key"), for a log-in with the session id to go on with; null when
  // none came. Asked for synchronously, so that a "Log in" or an "Apply
  // changes" pressed next goes out after it.
  function sealedDigest(digest, logIn) {
    try {
      const request = new XMLHttpRequest();
      request.open("GET", instancePrefix + "login_key?" + GUI_INDEX, false);
      request.send();
      if (request.status !== 200) return null;
      const issued = JSON.parse(request.responseText);
      const next = (crypto.getRandomValues(new Uint32Array(1))[0] >>> 1) || 1;
      const text = issued.challenge + digest + (logIn ? next.toString(16).padStart(8, "0") : "");
      const sealed = W.rsaOaepSeal(issued.n, issued.e, text, (n) => crypto.getRandomValues(new Uint8Array(n)));
      if (logIn) nextSession = String(next);
      return sealed;
    } catch (e) {
      return null;
    }
  }
  // What the user typed into a partner field on screen, else its value.
  function partnerText(id) {
    const partner = WIDGETS[id];
    const input = document.querySelector('[data-widget="' + id + '"] .twx-field');
    if (input && input.value !== "" && input.type !== "password") return input.value;
    if (partner && partner.pendingText !== undefined) return partner.pendingText;
    return partner && partner.value ? partner.value.edit : "";
  }

  function enumView(w) {
    const box = el("div", "twx-widget twx-enum");
    const name = el("label", "twx-caption");
    const select = el("select", "twx-select");
    box.append(name, select);
    let optionsShown = null;
    select.addEventListener("change", () => {
      const v = Number(select.value);
      w.pending = v;
      queue(w, W.split32(v));
    });
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
      const v = w.value || {};
      if (v.options && v.options !== optionsShown) {
        optionsShown = v.options;
        select.textContent = "";
        let depth = 0;
        for (const o of v.options) {
          const option = el("option", "", "");
          if (o.level > 0) {
            depth = o.level;
            option.disabled = true;
            option.textContent = "\u2014 ".repeat(o.level) + o.text;
          } else {
            if (o.level < 0) depth = 0;
            option.textContent = "\u00A0\u00A0".repeat(depth) + o.text;
            option.disabled = !o.selectable;
            option.value = String(o.value);
          }
          select.appendChild(option);
        }
      }
      let current = v.value;
      if (w.pending !== undefined) {
        if (current === w.pending && w.changes.length === 0) w.pending = undefined;
        else current = w.pending;
      }
      if (current !== undefined && document.activeElement !== select) select.value = String(current);
      select.disabled = !isEditable(w) || !isEnabled(w);
      box.classList.toggle("twx-disabled", !isEnabled(w));
    }];
  }

  function buttonView(w) {
    const box = el("div", "twx-widget twx-buttonbox");
    const button = el("button", "twx-button");
    button.type = "button";
    button.addEventListener("click", () => queue(w, [0]));
    box.appendChild(button);
    return [box, () => {
      setVisible(box, w);
      button.textContent = caption(w.label) || "Press";
      button.disabled = !isEditable(w) || !isEnabled(w);
    }];
  }

  function listManagerView(w) {
    const box = el("div", "twx-widget twx-listmanager");
    const name = el("label", "twx-caption");
    const count = el("span", "twx-value");
    const add = el("button", "twx-button", "Add");
    add.type = "button";
    add.addEventListener("click", () => {
      const n = w.value ? w.value.value : 0;
      queue(w, [2].concat(W.split32(n)));
    });
    box.append(name, count, add);
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
      const n = w.value ? w.value.value : 0;
      count.textContent = String(n);
      add.disabled = !isEditable(w) || !isEnabled(w) || (w.info && n >= w.info.max);
    }];
  }

  function errorListView(w) {
    const box = el("div", "twx-widget twx-errors");
    const list = el("ul", "twx-error-list");
    const clear = el("button", "twx-button", "Clear all");
    clear.type = "button";
    clear.addEventListener("click", () => queue(w, [-1]));
    box.append(list, clear);
    return [box, () => {
      setVisible(box, w);
      const entries = w.value ? w.value.entries.filter((e) => e.count !== 0) : [];
      list.textContent = "";
      if (entries.length === 0) list.appendChild(el("li", "twx-error-none", "No messages"));
      for (const e of entries) {
        const item = el("li", "twx-error-item");
        const text = el("span", "twx-error-text", e.text + (e.count > 1 ? " (" + e.count + "x)" : ""));
        const x = el("button", "twx-error-clear", "\u00D7");
        x.type = "button";
        x.title = "Clear";
        x.disabled = !isEditable(w);
        x.addEventListener("click", () => queue(w, [e.index]));
        item.append(text, x);
        list.appendChild(item);
      }
      clear.disabled = !isEditable(w) || entries.length === 0;
    }];
  }

  // ---------------------------------------------------------------- displays

  const PALETTE = {
    outer: [90, 30, 90], middle: [160, 50, 150], inner: [235, 170, 235], red: [230, 40, 40],
    white: [255, 255, 255], green: [40, 210, 60], yellow: [240, 210, 40], blue: [60, 110, 255],
    silence: [90, 0, 0], base: [70, 70, 70],
  };

  // One view of a display widget: its canvas, the picture kept between
  // replies and the size it asks the server for.
  function displayView(w) {
    const box = el("div", "twx-widget twx-display");
    const name = el("label", "twx-caption");
    const canvas = el("canvas", "twx-canvas");
    box.append(name, canvas);
    const ctx = canvas.getContext("2d");
    let image = null;
    const view = {
      forced: true,
      size() {
        if (!box.isConnected || box.hidden) return { width: 0, height: 0 };
        const ratio = window.devicePixelRatio || 1;
        const cssWidth = Math.min(canvas.clientWidth, MAX_WIDTH[w.type] || 1024);
        return { width: Math.floor(cssWidth * ratio), height: Math.floor(canvas.clientHeight * ratio) };
      },
      draw(pic, type) {
        if (!pic || !pic.width || !pic.height) return;
        if (canvas.width !== pic.width || canvas.height !== pic.height || !image) {
          if (type !== TYPE.MPX || canvas.height !== pic.height || !image) {
            canvas.width = Math.max(pic.width, type === TYPE.MPX ? canvas.width : 0);
            canvas.height = pic.height;
            image = ctx.createImageData(canvas.width, canvas.height);
          }
        }
        if (type === TYPE.WAVE || type === TYPE.DCWAVE) drawWave(image, pic);
        else if (type === TYPE.MPX) drawSpectrum(image, pic);
        else if (type === TYPE.TRAVOXRECEIVER) drawReceiver(image, pic);
        else return;
        ctx.putImageData(image, 0, 0);
        if (view.spanText && pic.span !== undefined) view.spanText.textContent = formatSpan(pic.span);
        box.dataset.frames = String(Number(box.dataset.frames || 0) + 1);
      },
    };
    const tools = el("div", "twx-display-tools");
    if (w.type === TYPE.WAVE || w.type === TYPE.DCWAVE) {
      const zoomIn = el("button", "twx-button twx-small", "Zoom in");
      const zoomOut = el("button", "twx-button twx-small", "Zoom out");
      zoomIn.type = zoomOut.type = "button";
      zoomIn.addEventListener("click", () => queue(w, [32768 - 10]));
      zoomOut.addEventListener("click", () => queue(w, [32768 + 10]));
      const span = el("span", "twx-value");
      tools.append(zoomIn, zoomOut, span);
      box.appendChild(tools);
      view.spanText = span;
    }
    const resize = new ResizeObserver(() => { view.forced = true; });
    resize.observe(canvas);
    return [box, () => {
      setVisible(box, w);
      name.textContent = caption(w.label);
    }, view];
  }

  function formatSpan(seconds) {
    return seconds < 1 ? (seconds * 1000).toFixed(seconds < 0.01 ? 2 : 1) + " ms" : seconds.toFixed(2) + " s";
  }

  function put(image, x, y, rgb) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    const i = (y * image.width + x) * 4;
    image.data[i] = rgb[0];
    image.data[i + 1] = rgb[1];
    image.data[i + 2] = rgb[2];
    image.data[i + 3] = 255;
  }
  function clearColumn(image, x, rgb) {
    for (let y = 0; y < image.height; ++y) put(image, x, y, rgb || [0, 0, 0]);
  }
  function band(image, x, top, bottom, rgb, redTop, redBottom) {
    for (let y = Math.max(0, top); y < Math.min(bottom, image.height); ++y) {
      put(image, x, y, (redTop !== undefined && (y < redTop || y >= redBottom)) ? PALETTE.red : rgb);
    }
  }
  // Columns of the outer, middle and inner bands (top rows, then the rows
  // after their bottoms), with the red marks of a waveform.
  function drawBands(image, x, c, o, red) {
    clearColumn(image, x);
    const redTop = red ? c[o + 6] : undefined;
    const redBottom = red ? c[o + 7] : undefined;
    band(image, x, c[o], c[o + 5], PALETTE.outer, redTop, redBottom);
    band(image, x, c[o + 1], c[o + 4], PALETTE.middle, redTop, redBottom);
    band(image, x, c[o + 2], c[o + 3], PALETTE.inner, redTop, redBottom);
  }
  function drawWave(image, pic) {
    if (!pic.columns) return;
    if (pic.scroll > 0) {
      const shift = Math.min(pic.scroll, image.width);
      const row = image.width * 4;
      for (let y = 0; y < image.height; ++y) {
        image.data.copyWithin(y * row, y * row + shift * 4, (y + 1) * row);
      }
    } else if (pic.fade) {
      for (let i = 0; i < image.data.length; i += 4) {
        image.data[i] >>= 1;
        image.data[i + 1] >>= 1;
        image.data[i + 2] >>= 1;
      }
    }
    const n = pic.columns.length / 8;
    for (let k = 0; k < n; ++k) drawBands(image, pic.first + k, pic.columns, 8 * k, true);
  }
  function drawSpectrum(image, pic) {
    if (!pic.columns) return;
    const n = pic.columns.length / 6;
    for (let x = 0; x < image.width; ++x) clearColumn(image, x);
    for (let k = 0; k < n; ++k) drawBands(image, k, pic.columns, 6 * k, false);
  }
  function drawReceiver(image, pic) {
    if (!pic.columns) return;
    const base = Math.floor(image.height * 2 / 3);
    const n = pic.columns.length / 4;
    const c = pic.columns;
    const mark = (x, value, rgb, dy) => {
      if (value === W.NO_MARK) return;
      const h = (value << 16) >> 16;
      put(image, x, base - h + (dy || 0), rgb);
    };
    for (let k = 0; k < n; ++k) {
      const last = c[4 * k + 3];
      const x = image.width - n + k;
      clearColumn(image, x, (last & 0x8000) ? PALETTE.silence : [0, 0, 0]);
      put(image, x, base, PALETTE.base);
      if (c[4 * k] !== W.NO_MARK) {
        mark(x, c[4 * k], PALETTE.white, -4);
        mark(x, c[4 * k], PALETTE.white, 5);
      }
      mark(x, c[4 * k + 1], PALETTE.green);
      mark(x, c[4 * k + 2], PALETTE.yellow);
      const recovery = last & 0x7FFF;
      for (let i = 0; i < recovery; ++i) put(image, x, 1 + 4 * i, PALETTE.blue);
    }
  }

  // The element of one widget entry, mounted while the page is shown.
  function widgetElement(id, options) {
    if (!drawable(id)) return null;
    const w = widget(id);
    let made;
    const t = w.type;
    if (W.BOOLS.has(t)) made = boolView(w);
    else if (W.SLIDERS.has(t)) made = sliderView(w);
    else if (t === TYPE.STRING) made = stringView(w);
    else if (t === TYPE.ENUM || t === TYPE.ENUMACTION2) made = enumView(w);
    else if (t === TYPE.BUTTON) made = buttonView(w);
    else if (t === TYPE.LISTMANAGER) made = listManagerView(w);
    else if (t === TYPE.VARKELKOEKERROR) made = errorListView(w);
    else if (t === TYPE.WAVE || t === TYPE.DCWAVE || t === TYPE.MPX || t === TYPE.TRAVOXRECEIVER) made = displayView(w);
    else if (t === TYPE.HEADER) {
      const box = el("h4", "twx-subheading");
      made = [box, () => { setVisible(box, w); box.textContent = caption(w.label); }];
    } else {
      return null;
    }
    const [element, render, view] = made;
    element.dataset.widget = String(id);
    element.hidden = true;
    if (view) {
      w.views.push(view);
      pageMounts.push(() => {
        const i = w.views.indexOf(view);
        if (i >= 0) w.views.splice(i, 1);
      });
    }
    if (options && options.mount === false) mount(w, render);
    else pageMount(w, render);
    return element;
  }

  // ---------------------------------------------------------------- pages

  let layout = { pages: [], notificationWidgets: [] };
  const routes = [];  // { path, entry, parent }
  let currentRoute = null;

  function titled(id, tag, className) {
    const w = widget(id);
    const e = el(tag, className);
    pageMount(w, () => {
      e.textContent = caption(w.label);
      e.hidden = !isActive(w);
    });
    return e;
  }

  function menuElement(entry) {
    const id = entry.menu !== undefined ? entry.menu : entry.listGroup;
    if (!drawable(id)) return null;
    const box = el("section", "twx-menu-block");
    const w = widget(id);
    box.appendChild(titled(id, "h3", "twx-menu-title"));
    if (entry.menuWidgets) {
      const body = el("div", "twx-menu-body");
      for (const item of entry.menuWidgets) {
        const e = itemElement(item);
        if (e) body.appendChild(e);
      }
      box.appendChild(body);
    }
    if (entry.listGroupWidgets) {
      const table = el("div", "twx-list-group");
      entry.listGroupWidgets.forEach((row, index) => {
        const line = el("div", "twx-list-row");
        for (const item of row.widgets) {
          const e = itemElement(item);
          if (e) line.appendChild(e);
        }
        if (typeOf(id) === TYPE.LISTMANAGER) {
          const remove = el("button", "twx-button twx-small twx-remove", "Remove");
          remove.type = "button";
          remove.addEventListener("click", () => queue(w, [1].concat(W.split32(index))));
          line.appendChild(remove);
        }
        table.appendChild(line);
      });
      box.appendChild(table);
    }
    // A block (and a row of a list group) whose widgets are all hidden
    // hides too; its title hides by its own flags.
    hideWhenEmpty(box, () => true, w);
    for (const line of box.querySelectorAll(".twx-list-row")) hideWhenEmpty(line, () => true);
    return box;
  }

  function hideWhenEmpty(container, shown, owner) {
    const members = Array.from(container.querySelectorAll("[data-widget]")).filter((e) => e.tagName !== "H3");
    const update = () => { container.hidden = !shown() || !members.some((e) => !e.hidden); };
    const ids = new Set(members.map((e) => Number(e.dataset.widget)));
    if (owner) ids.add(owner.id);
    for (const id of ids) {
      const other = widget(id);
      other.renderers.add(update);
      pageMounts.push(() => other.renderers.delete(update));
    }
    update();
  }

  function itemElement(item) {
    if (item.widget !== undefined) return widgetElement(item.widget);
    if (item.group !== undefined && item.widgets) {
      const box = el("div", "twx-group");
      for (const inner of item.widgets) {
        const e = itemElement(inner);
        if (e) box.appendChild(e);
      }
      return box;
    }
    return null;
  }

  function pagePath(parent, entry) {
    return (parent ? parent.path : "") + entry.url;
  }

  function collectRoutes(entries, parent) {
    for (const entry of entries) {
      if (entry.page === undefined || !drawable(entry.page)) continue;
      const route = { path: pagePath(parent, entry), entry: entry, parent: parent, children: [] };
      routes.push(route);
      if (parent) parent.children.push(route);
      mount(widget(entry.page), null);
      collectRoutes((entry.pageContents || []).filter((c) => c.page !== undefined), route);
    }
  }

  function option(entry, key) {
    for (const o of entry.navigationOptions || []) if (o[key] !== undefined) return o[key];
    return undefined;
  }

  function routeHref(route) { return instancePrefix + route.path.replace(/^\//, ""); }

  function buildMenu() {
    const left = document.getElementById("twx-menu-left");
    const right = document.getElementById("twx-menu-right");
    for (const route of routes) {
      if (route.parent || option(route.entry, "excludeFromMenu")) continue;
      const w = widget(route.entry.page);
      const item = el("li", "twx-menu-item");
      const link = el("a", "twx-menu-link");
      link.href = routeHref(route);
      const icon = option(route.entry, "renderAsIcon");
      if (icon) {
        link.appendChild(el("i", icon));
        link.setAttribute("aria-label", "page");
      }
      const text = el("span", icon ? "twx-icon-text" : "");
      link.appendChild(text);
      link.addEventListener("click", (e) => {
        e.preventDefault();
        if (!link.classList.contains("twx-inactive")) navigate(route);
        document.body.classList.remove("twx-menu-open");
      });
      item.appendChild(link);
      route.link = link;
      (option(route.entry, "topBarLocation") === "right" ? right : left).appendChild(item);
      w.renderers.add(() => {
        text.textContent = caption(w.label);
        if (icon) link.title = caption(w.label);
        link.classList.toggle("twx-inactive", !isActive(w));
        // A page the client may not see comes with its active flag clear
        // and without its label: it leaves the menu as soon as the server
        // has said so.
        item.hidden = !isActive(w) && w.seen;
      });
    }
  }

  function buildNotifications() {
    const area = document.getElementById("twx-notifications");
    for (const item of layout.notificationWidgets || []) {
      const id = item.widget;
      if (!drawable(id)) continue;
      const w = widget(id);
      const icon = (item.widgetOptions || []).map((o) => o.renderAsIcon).find((x) => x);
      if (w.type === TYPE.VARKELKOEKERROR) {
        const button = el("button", "twx-notify twx-notify-errors");
        button.type = "button";
        button.appendChild(el("i", icon || "fas fa-list"));
        const badge = el("span", "twx-badge");
        button.appendChild(badge);
        const panel = el("div", "twx-notify-panel");
        panel.hidden = true;
        const list = widgetElement(id, { mount: false });
        if (list) panel.appendChild(list);
        button.addEventListener("click", () => { panel.hidden = !panel.hidden; });
        area.append(button, panel);
        w.renderers.add(() => {
          const n = w.value ? w.value.entries.filter((e) => e.count !== 0).length : 0;
          badge.textContent = n > 0 ? String(n) : "";
          button.hidden = !isActive(w);
          button.title = n + " message" + (n === 1 ? "" : "s");
        });
      } else {
        const mark = el("span", "twx-notify");
        mark.dataset.widget = String(id);
        mark.appendChild(el("i", icon || "fas fa-circle"));
        area.appendChild(mark);
        mount(w, () => {
          mark.hidden = !isActive(w);
          mark.title = caption(w.label);
          mark.classList.toggle("twx-on", !!(w.value && w.value.on));
        });
      }
    }
  }

  function showPage(route) {
    for (const undo of pageMounts) undo();
    pageMounts = [];
    const view = document.getElementById("twx-view");
    view.textContent = "";
    currentRoute = route;
    for (const r of routes) if (r.link) r.link.classList.toggle("twx-current", r === topOf(route));
    if (!route) {
      view.appendChild(el("p", "twx-empty", "No pages."));
      return;
    }
    const entry = route.entry;
    if (route.parent || route.children.length) {
      const top = topOf(route);
      const tabs = el("nav", "twx-tabs");
      for (const r of [top].concat(top.children)) {
        const w = widget(r.entry.page);
        const tab = el("a", "twx-tab" + (r === route ? " twx-current" : ""));
        tab.href = routeHref(r);
        tab.addEventListener("click", (e) => {
          e.preventDefault();
          if (isActive(w)) navigate(r);
        });
        pageMount(w, () => {
          tab.textContent = caption(w.label);
          tab.hidden = !isActive(w);
        });
        tabs.appendChild(tab);
      }
      view.appendChild(tabs);
    }
    if (entry.pageTitle) view.appendChild(titled(entry.page, "h2", "twx-page-title"));
    const body = el("div", "twx-page");
    for (const part of entry.pageContents || []) {
      if (part.page !== undefined) continue;
      if (part.section === undefined) continue;
      const section = el("div", "twx-section");
      if (part.section >= 0 && drawable(part.section)) section.appendChild(titled(part.section, "h3", "twx-section-title"));
      for (const menu of part.sectionContents || []) {
        const e = menuElement(menu);
        if (e) section.appendChild(e);
      }
      body.appendChild(section);
    }
    view.appendChild(body);
    wakeLoop();
  }
  function topOf(route) {
    let r = route;
    while (r && r.parent) r = r.parent;
    return r;
  }

  function routeOfLocation() {
    const path = "/" + window.location.pathname.substring(instancePrefix.length);
    for (const r of routes) if (r.path === path) return r;
    return null;
  }
  function navigate(route) {
    if (route !== currentRoute) window.history.pushState({}, "", routeHref(route));
    showPage(route);
  }
  function firstActiveRoute() {
    return routes.find((r) => !r.parent && isActive(widget(r.entry.page))) || routes[0] || null;
  }

  function updateTitle() {
    const t = WIDGETS[TITLE_ID];
    const own = t && t.value ? t.value.text : "";
    const top = layout.top !== undefined ? WIDGETS[layout.top] : null;
    document.title = own || (top && caption(top.label)) || "Varkel";
  }

  const messages = [];
  function showMessage(text) {
    const area = document.getElementById("twx-messages");
    const note = el("div", "twx-message", text);
    area.appendChild(note);
    messages.push(note);
    setTimeout(() => note.remove(), 6000);
  }

  // ---------------------------------------------------------------- start

  function loadLayout() {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), 12000);
    return fetch(GLOBAL_PREFIX + "layout.json", { signal: controller.signal })
      .then((r) => {
        if (r.status !== 200) throw new Error(String(r.status));
        return r.json();
      })
      .finally(() => clearTimeout(timer));
  }

  function start(description) {
    layout = description;
    document.getElementById("twx-home").href = instancePrefix;
    document.getElementById("twx-renew").addEventListener("click", () => window.location.reload());
    document.getElementById("twx-menu-toggle").addEventListener("click", () => {
      document.body.classList.toggle("twx-menu-open");
    });
    if (layout.top !== undefined) mount(widget(layout.top), null);
    mount(widget(TITLE_ID), null);
    collectRoutes(layout.pages || [], null);
    buildMenu();
    buildNotifications();
    window.addEventListener("popstate", () => showPage(routeOfLocation() || firstActiveRoute()));
    const loading = document.getElementById("twx-loading");
    loading.remove();
    const initial = routeOfLocation();
    if (initial) {
      showPage(initial);
    } else {
      // The first page the client may open, once the first reply told.
      showPage(null);
      let waited = 0;
      const pick = () => {
        const r = firstActiveRoute();
        if (r && (isActive(widget(r.entry.page)) || waited > 120)) showPage(r);
        else {
          waited += 1;
          requestAnimationFrame(pick);
        }
      };
      requestAnimationFrame(pick);
    }
    updateTitle();
    wakeLoop();
  }

  root.TwxWire = TwxWire;
  root.twxApp = { widget: widget, status: status, routes: routes, navigate: navigate };
  // A second try after a pause: a page being left loses its fetch, and must
  // not alert on its way out.
  loadLayout()
    .catch(() => new Promise((resolve) => setTimeout(resolve, 1000)).then(loadLayout))
    .then(start, () => {
      document.getElementById("twx-loading").textContent = "";
      window.alert("Failed to retrieve interface description. Cannot load interface.");
    });
})(typeof window !== "undefined" ? window : globalThis);
