#!/usr/bin/env python3
# What log-ins at the same time and one machine's queued requests do to the
# web server, measured on the real program with its sound card playing: the
# decoder (an optimised build) on a private JACK dummy server, a coded stream
# sent to it over loopback by modern_browser_harness, password protection on
# with one account whose password the settings file keeps as Argon2id, and
# the machines as loopback addresses (every 127.x.y.z reaches loopback).
#
#     python3 scripts/web-burst-figures.py <travox_decoder> <modern_browser_harness> [rounds] [seconds]
#
# Prints four figures:
#   1. log-ins: `rounds` (200 by default) rounds of 2 to 12 wrong log-ins at
#      once, each from an address of its own, sealed as the README says
#      (every address tries at most four times, within the free failures of
#      the throttle, so that each one is checked); meanwhile an engineer
#      logged in at 127.0.0.20 reads every 100 ms. Their replies, the
#      engineer's slowest reads in the rounds of 12, the program's memory
#      above its steady level (the most, and the most in a round of 12),
#      crash reports, and whether the right password still logs in after;
#   2. slow readers: 127.0.0.2 reads a 28 MB log at some 8 KiB/s on eight
#      connections, then sends 130 complete JSON reads on connections of
#      their own and never reads them, while the engineer reads every 0.5 s
#      for `seconds` (54 by default): how many of those reads were answered,
#      how many within 1 s, the slowest;
#   3. unread logs: 135 requests of the log from 127.0.0.2, never read, the
#      engineer reading as in 2;
#   4. the stop: SIGTERM right after a burst of 12 log-ins is pressed: the
#      exit status and whether the engineer's edit was saved.
#
#     python3 scripts/web-burst-figures.py --crowd [--only 5,6,7,8] <travox_decoder> <modern_browser_harness> [rounds]
#
# Prints the figures of many admitted machines at once instead:
#   5. sessions: 13, 20 and 40 addresses each holding a session of the newer
#      interface and reading it every 2 s (one whose session ends opens a new
#      page 5 s later, as a user renewing it); meanwhile an engineer at
#      127.0.0.22 opens a page and logs in, ten times, logging out after
#      each: how many within 2 s, the slowest, the page loads refused; and
#      the reads of the engineer logged in at 127.0.0.20 before them;
#   6. unread answers: 10 to 40 addresses, each keeping one to four requests
#      of the 28 MB log whose answers it never reads (each replaced after
#      12 s), the engineer reading every 0.5 s for 40 s: how many answered
#      within 1 s, the slowest, the program's memory above steady;
#   7. a right log-in beside other presses: `rounds` (50 by default) rounds
#      in which a new session of 127.0.0.22 presses "Log in" with the right
#      password at the same moment as four wrong log-ins from four addresses,
#      an "Apply changes" with the right password and a password change to
#      the same password (each by a session logged in at an address of its
#      own): how often the right one was logged in, and what the program's
#      log says of the applies.
#   8. live-update channels that do not keep up: one address with one
#      WebSocket channel that never reads its answers (a 4 KiB receive
#      buffer), four addresses with two such channels each (the places all
#      taken), the same eight read at 2 KB/s, and none; every channel sends a
#      JSON read of 400 values every 50 ms. The engineer reads every 0.5 s for
#      40 s a case: how many answered within 1 s, how many refused, the
#      slowest; what the log says of busy refusals and of channels closed for
#      a reader that took nothing.
import base64
import ctypes
import hashlib
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

USER = 'operator'
PASSWORD = 'night shift'
LOGIN_NAME = 13573      # + client
LOGIN_PASSWORD = 13623  # + client
LOGIN_BUTTON = 13673    # + client
LOGGED_IN_AS = 13723    # + client
LOGOUT_BUTTON = 13773   # + client
APPLY_BUTTON = 13165
EDIT_PASSWORD = 13065   # + account row
EDIT_REPEAT = 13075     # + account row
ACCOUNT_ROW = 1         # the operator's
NEWCOMER = '127.0.0.22'
DESCRIPTION = 10855
PLAYING_NOW = 11715
ENGINEER = '127.0.0.20'
FLOOD = '127.0.0.2'
web_port = 0


def digest_of(user, password):
    return hashlib.sha256((user + ':%=' + password + '-7$$').encode('latin1')).hexdigest()


def stored_form(digest):
    """Argon2id of the digest as the decoder stores it (libsodium's defaults)."""
    sodium = ctypes.CDLL('libsodium.so.23')
    if sodium.sodium_init() < 0:
        raise RuntimeError('libsodium did not start')
    sodium.crypto_pwhash_opslimit_interactive.restype = ctypes.c_ulonglong
    sodium.crypto_pwhash_memlimit_interactive.restype = ctypes.c_size_t
    out = ctypes.create_string_buffer(sodium.crypto_pwhash_strbytes())
    if sodium.crypto_pwhash_str(out, digest.encode(), ctypes.c_ulonglong(len(digest)),
                                ctypes.c_ulonglong(sodium.crypto_pwhash_opslimit_interactive()),
                                ctypes.c_size_t(sodium.crypto_pwhash_memlimit_interactive())) != 0:
        raise RuntimeError('no hash')
    return out.value.decode()


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connect(frm, receive_buffer=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((frm, 0))
    s.connect(('127.0.0.1', web_port))
    return s


def request_text(path):
    return ('GET ' + path + ' HTTP/1.0\r\nUser-Agent: web-burst-figures\r\nReferer: http://127.0.0.1:' +
            str(web_port) + '/\r\n\r\n').encode()


def get(frm, path, timeout=20.0):
    """A GET from an address: (status, body, ms); status 0 when it failed or took longer than `timeout`."""
    started = time.monotonic()
    try:
        s = connect(frm)
        s.settimeout(timeout)
        s.sendall(request_text(path))
        parts = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            parts.append(b)
        s.close()
    except OSError:
        return 0, '', (time.monotonic() - started) * 1000
    reply = b''.join(parts).decode('latin1')
    m = re.match(r'HTTP/1\.\d (\d+)', reply)
    return (int(m.group(1)) if m else 0), reply.partition('\r\n\r\n')[2], (time.monotonic() - started) * 1000


def json(frm, session, members, timeout=20.0):
    return get(frm, '/json' + session + '/' + urllib.parse.quote(members_text(members), safe=''), timeout)


def members_text(members):
    return '{' + ','.join('"%d":%s' % (k, ('{"new_value":"%s"}' % v) if v is not None else '{}')
                          for k, v in members.items()) + '}'


def open_page(frm):
    """A new session of the newer interface and its client: (id, client), (None, -1) when refused."""
    status, body, _ = get(frm, '/objects.js')
    m = re.search(r'GUI_INDEX = "(\d+)"', body) if status == 200 else None
    if not m:
        return None, -1
    session = m.group(1)
    status, body, _ = json(frm, session, {LOGIN_NAME + c: None for c in range(1, 31)})
    m = re.search(r'"(\d+)": \{ "enabled": "1", "active": "1"', body)
    return session, (int(m.group(1)) - LOGIN_NAME if m else -1)


def sealed(frm, session, text):
    """The session's challenge and `text` sealed to the decoder's key (README), as hexadecimal digits; None when
    no challenge is given."""
    status, body, _ = get(frm, '/login_key?' + session)
    if status != 200:
        return None
    issued = {k: re.search('"%s": "([0-9a-f]+)"' % k, body).group(1) for k in ('n', 'e', 'challenge')}
    key = rsa.RSAPublicNumbers(int(issued['e'], 16), int(issued['n'], 16)).public_key()
    plain = (issued['challenge'] + text).encode('latin1')
    return key.encrypt(plain, padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                                           label=None)).hex()


def sealed_log_in(frm, session, digest):
    """The log-in's sealed password, with the session id it goes on with: (sealed, next)."""
    nxt = (secrets.randbits(31)) or 1
    text = sealed(frm, session, digest + '%08x' % nxt)
    return (text, str(nxt)) if text is not None else (None, None)


def prepare_log_in(frm, user, digest):
    """A session whose log-in fields hold the entries: (session, client, next) or None."""
    session, client = open_page(frm)
    if session is None or client < 0:
        return None
    text, nxt = sealed_log_in(frm, session, digest)
    if text is None:
        return None
    json(frm, session, {LOGIN_NAME + client: user, LOGIN_PASSWORD + client: text})
    return session, client, nxt


def press(frm, session, client, timeout=60.0):
    return json(frm, session, {LOGIN_BUTTON + client: None}, timeout)


def logged_in(frm, session, client):
    status, body, _ = json(frm, session, {LOGGED_IN_AS + client: None})
    return status == 200 and ('"value": "' + USER + '"') in body


def log_in(frm):
    """Logs a new session in with the right password: (session, client), None when not taken."""
    prepared = prepare_log_in(frm, USER, digest_of(USER, PASSWORD))
    if prepared is None:
        return None
    session, client, nxt = prepared
    press(frm, session, client)
    return (nxt, client) if logged_in(frm, nxt, client) else None


def log_out(frm, session, client):
    json(frm, session, {LOGOUT_BUTTON + client: None})


def sealed_password(frm, session, digest):
    """A new password for the account editor, sealed as the README says (no session id to go on with)."""
    return sealed(frm, session, digest)


def rss_mb(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


class Watch:
    """The engineer's reads and the program's memory, taken all along. Paced: a read starts every `pause` seconds
    whether or not the one before was answered (as a page's timer asks), else the next starts `pause` after the
    answer."""

    def __init__(self, pid, engineer, pause, paced=False):
        self.pid, self.engineer, self.pause, self.paced = pid, engineer, pause, paced
        self.lock = threading.Lock()
        self.reads = []   # (time, ms, answered)
        self.flying = set()  # the times the reads still waiting for their answers started
        self.memory = []  # (time, MB)
        self.running = True
        self.threads = [threading.Thread(target=self.read), threading.Thread(target=self.measure)]
        for t in self.threads:
            t.start()

    def read_once(self):
        session, client = self.engineer
        at = time.monotonic()
        with self.lock:
            self.flying.add(at)
        status, body, ms = json(ENGINEER, session, {4121: None, DESCRIPTION: None, PLAYING_NOW: None})
        with self.lock:
            self.flying.discard(at)
            self.reads.append((at, ms, status == 200 and '"4121"' in body))

    def settle(self, end):
        """Waits until every read started before `end` has its answer (or has given up)."""
        while True:
            with self.lock:
                if not any(at <= end for at in self.flying):
                    return
            time.sleep(0.1)

    def read(self):
        reads = []
        while self.running:
            if self.paced:
                reads = [t for t in reads if t.is_alive()]
                t = threading.Thread(target=self.read_once)
                t.start()
                reads.append(t)
            else:
                self.read_once()
            time.sleep(self.pause)
        for t in reads:
            t.join()

    def measure(self):
        while self.running:
            with self.lock:
                self.memory.append((time.monotonic(), rss_mb(self.pid)))
            time.sleep(0.02)

    def between(self, start, end):
        with self.lock:
            return ([r for r in self.reads if start <= r[0] <= end], [m for m in self.memory if start <= m[0] <= end])

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()


def burst(addresses, user, digest):
    """Log-ins from the addresses, prepared one after the other and pressed at once: their replies' statuses."""
    prepared = [(a, prepare_log_in(a, user, digest)) for a in addresses]
    statuses = [None] * len(prepared)
    gate = threading.Barrier(len(prepared))

    def go(i, frm, p):
        gate.wait()
        statuses[i] = press(frm, p[0], p[1])[0] if p else -1
    threads = [threading.Thread(target=go, args=(i, a, p)) for i, (a, p) in enumerate(prepared)]
    for t in threads:
        t.start()
    return threads, statuses


def log_text(work):
    folder = os.path.join(work, 'Travox_Decoder.log')
    text = ''
    for name in sorted(os.listdir(folder)):
        if name.startswith('travox_'):
            with open(os.path.join(folder, name), errors='replace') as f:
                text += f.read()
    return text


def logged(work, pattern):
    """How many lines of the program's log match, those it left out as like one of them counted."""
    count = 0
    for line in log_text(work).splitlines():
        m = re.search(r'(\d+) more lines like this left out in the last \d+ s: (.*)', line)
        if m and re.search(pattern, m.group(2)):
            count += int(m.group(1))
        elif not m and re.search(pattern, line):
            count += 1
    return count


def figure_of_log_ins(decoder, watch, steady, rounds, errors, work):
    wrong = digest_of(USER, 'wrong guess')
    tally = {'rounds': 0, 'presses': 0, 'answered': 0, 'refused_sessions': 0, 'down': 0}
    worst_mb = 0.0
    worst_mb_12 = 0.0
    reads_12 = []
    started = time.monotonic()
    for r in range(rounds):
        k = 2 + r % 11
        # Each address tries four times at most: within its free failures.
        group = r // 4
        if r > 0 and r % 4 == 0:
            time.sleep(5.5)  # the last group's sessions go unused, for the next group's
        addresses = ['127.1.%d.%d' % (group, 2 + j) for j in range(k)]
        round_start = time.monotonic()
        threads, statuses = burst(addresses, USER, wrong)
        for t in threads:
            t.join()
        round_end = time.monotonic()
        reads, memory = watch.between(round_start, round_end + 0.2)
        most = max((m for _, m in memory), default=steady) - steady
        worst_mb = max(worst_mb, most)
        if k == 12:
            worst_mb_12 = max(worst_mb_12, most)
            reads_12 += reads
        tally['rounds'] += 1
        tally['presses'] += k
        tally['answered'] += sum(1 for s in statuses if s == 200)
        tally['refused_sessions'] += sum(1 for s in statuses if s == -1)
        if decoder.poll() is not None or get(ENGINEER, '/json-1/%7B%7D', 5.0)[0] != 200:
            tally['down'] += 1
        if decoder.poll() is not None:
            break
    seconds = time.monotonic() - started
    slowest = max((ms for _, ms, _ in reads_12), default=0)
    over = sum(1 for _, ms, ok in reads_12 if ms > 1000 or not ok)
    time.sleep(6)  # the last round's sessions go unused, for a new one
    right = log_in('127.0.0.21')
    print('1. log-ins: %d rounds of 2 to 12 wrong log-ins at once in %.0f s, %d pressed, %d answered, %d without a '
          'session; web down after %d rounds; crash reports: %d; the program %s' %
          (tally['rounds'], seconds, tally['presses'], tally['answered'], tally['refused_sessions'], tally['down'],
           errors(), 'runs' if decoder.poll() is None else 'ended (%s)' % decoder.poll()))
    print('   the program\'s log: %d refused after their check, %d not checked while others waited their turn, %d not '
          'checked after failed log-ins, %d logged in' %
          tuple(logged(work, pattern) for pattern in (r'Web log-in of client \d+ from 127\.1\.\S+ refused',
                                                      r'from 127\.1\.\S+ not checked: the password checks',
                                                      r'from 127\.1\.\S+ not checked: the address waits',
                                                      r'Web client \d+ from 127\.1\.\S+ logged in')))
    print('   memory above steady (%.0f MB): at most %.0f MB, in the rounds of 12 at most %.0f MB; the engineer\'s '
          'reads in the rounds of 12: %d, slowest %.0f ms, %d over 1 s or unanswered; the right password from '
          'another address afterwards: %s' %
          (steady, worst_mb, worst_mb_12, len(reads_12), slowest, over, 'logged in' if right else 'NOT logged in'))


def reads_figure(number, what, watch, start, end):
    reads, _ = watch.between(start, end)
    answered = [ms for _, ms, ok in reads if ok]
    within = sum(1 for ms in answered if ms <= 1000)
    print('%d. %s: the engineer read %d times in %.0f s, %d answered, %d within 1 s, slowest %.0f ms' %
          (number, what, len(reads), end - start, len(answered), within, max(answered, default=0)))


def statuses_of(sockets):
    """What the flood's connections got: the status of each (0: nothing), in a count by status."""
    counts = {}
    for s in sockets:
        s.settimeout(0.5)
        try:
            head = s.recv(64).decode('latin1')
        except OSError:
            head = ''
        m = re.match(r'HTTP/1\.\d (\d+)', head)
        status = int(m.group(1)) if m else 0
        counts[status] = counts.get(status, 0) + 1
        s.close()
    return ', '.join('%s: %d' % (('status %d' % k) if k else 'nothing', v) for k, v in sorted(counts.items()))


def slow_reader(stop):
    s = connect(FLOOD, receive_buffer=4096)
    s.sendall(request_text('/log/big.log'))
    s.settimeout(1.0)
    while not stop.is_set():
        try:
            if not s.recv(1024):
                break
        except OSError:
            pass
        time.sleep(0.125)  # 8 KiB/s
    s.close()


def figure_of_slow_readers(watch, seconds):
    stop = threading.Event()
    readers = [threading.Thread(target=slow_reader, args=(stop,)) for _ in range(8)]
    for t in readers:
        t.start()
    time.sleep(1.0)
    unread = []
    for _ in range(130):
        s = connect(FLOOD, receive_buffer=4096)
        s.sendall(request_text('/json-1/' + urllib.parse.quote('{"10855":{},"4121":{}}', safe='')))
        unread.append(s)
    start = time.monotonic()
    time.sleep(seconds)
    reads_figure(2, 'eight slow readers of a 28 MB log and 130 JSON reads never read, all from 127.0.0.2', watch,
                 start, time.monotonic())
    stop.set()
    for t in readers:
        t.join()
    print('   127.0.0.2\'s JSON reads got %s' % statuses_of(unread))


def figure_of_unread_logs(watch, seconds):
    unread = []
    for _ in range(135):
        s = connect(FLOOD, receive_buffer=4096)
        s.sendall(request_text('/log/big.log'))
        unread.append(s)
    start = time.monotonic()
    time.sleep(seconds)
    reads_figure(3, '135 requests of the 28 MB log never read, from 127.0.0.2', watch, start, time.monotonic())
    print('   127.0.0.2\'s requests got %s' % statuses_of(unread))


class Holders:
    """Addresses each holding a session and reading it every 2 s; one whose session ends (or that is refused
    one) opens a new page 5 s later."""

    def __init__(self, addresses):
        self.lock = threading.Lock()
        self.tally = {'opened': 0, 'refused': 0, 'ended': 0, 'reads': 0}
        self.running = True
        self.threads = [threading.Thread(target=self.hold, args=(a, i * 2.0 / len(addresses)))
                        for i, a in enumerate(addresses)]
        for t in self.threads:
            t.start()

    def count(self, what):
        with self.lock:
            self.tally[what] += 1

    def hold(self, frm, offset):
        time.sleep(offset)
        session = None
        while self.running:
            if session is None:
                session, _ = open_page(frm)
                self.count('opened' if session is not None else 'refused')
                if session is None:
                    time.sleep(5)
                    continue
            status, _, _ = json(frm, session, {DESCRIPTION: None})
            if status != 200:
                self.count('ended')
                session = None
                time.sleep(5)
                continue
            self.count('reads')
            time.sleep(2)

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()


def figure_of_sessions(watch, work):
    digest = digest_of(USER, PASSWORD)
    for net, count in enumerate((13, 20, 40)):
        holders = Holders(['127.3.%d.%d' % (net, 2 + j) for j in range(count)])
        time.sleep(8)  # every holder has opened its first page
        start = time.monotonic()
        times = []
        refused = 0
        for _ in range(10):
            t0 = time.monotonic()
            session, client = open_page(NEWCOMER)
            ok = False
            if session is None:
                refused += 1
            else:
                text, nxt = sealed_log_in(NEWCOMER, session, digest)
                if text is not None:
                    json(NEWCOMER, session, {LOGIN_NAME + client: USER, LOGIN_PASSWORD + client: text})
                    press(NEWCOMER, session, client)
                    ok = logged_in(NEWCOMER, nxt, client)
            ms = (time.monotonic() - t0) * 1000
            times.append(ms if ok else None)
            if ok:
                log_out(NEWCOMER, nxt, client)
            time.sleep(3)
        end = time.monotonic()
        holders.stop()
        reads, _ = watch.between(start, end)
        done = [ms for ms in times if ms is not None]
        print('5. %d addresses holding sessions: the engineer at %s opened a page and logged in %d of 10 times '
              'within 2 s (%d at all, slowest %.0f ms), %d page loads refused; the holders opened %d pages, %d '
              'refused, %d sessions ended, %d reads; the engineer logged in before: %d of %d reads answered' %
              (count, NEWCOMER, sum(1 for ms in done if ms <= 2000), len(done), max(done, default=0), refused,
               holders.tally['opened'], holders.tally['refused'], holders.tally['ended'], holders.tally['reads'],
               sum(1 for r in reads if r[2]), len(reads)))
        time.sleep(6)  # the holders' sessions go unused


def unread_log_requests(addresses, per, stop):
    """Each address keeps `per` requests of the big log whose answers it never reads, each replaced after 12 s."""
    held = []
    while not stop.is_set():
        now = time.monotonic()
        kept = []
        for at, s in held:
            if now - at >= 12:
                s.close()
            else:
                kept.append((at, s))
        held = kept
        for frm in addresses:
            while sum(1 for _, s in held if s.frm == frm) < per and not stop.is_set():
                try:
                    s = connect(frm, receive_buffer=4096)
                    s.sendall(request_text('/log/big.log'))
                except OSError:
                    break
                held.append((time.monotonic(), Unread(s, frm)))
        stop.wait(0.2)
    for _, s in held:
        s.close()


class Unread:
    """A connection whose answer is never read, and the address it comes from."""

    def __init__(self, sock, frm):
        self.sock, self.frm = sock, frm

    def close(self):
        self.sock.close()


def watched_beside(watch, load, stop):
    """Starts the threads of a load, gives them a second, then reads the engineer's 40 s beside them and stops them
    (`stop` set): the reads and the memory of those 40 s."""
    for t in load:
        t.start()
    time.sleep(1.0)
    start = time.monotonic()
    time.sleep(40)
    end = time.monotonic()
    watch.settle(end)
    reads, memory = watch.between(start, end)
    stop.set()
    for t in load:
        t.join()
    return reads, memory


def figure_of_unread_answers(decoder, watch, steady):
    for net, (count, per) in enumerate(((10, 1), (12, 1), (20, 2), (40, 1), (40, 4))):
        stop = threading.Event()
        flood = threading.Thread(target=unread_log_requests,
                                 args=(['127.6.%d.%d' % (net, 2 + j) for j in range(count)], per, stop), daemon=True)
        reads, memory = watched_beside(watch, [flood], stop)
        answered = [ms for _, ms, ok in reads if ok]
        print('6. %d addresses with %d unread answer(s) of the 28 MB log each: the engineer read %d times, %d '
              'answered, %d within 1 s, slowest %.0f ms; memory above steady at most %.0f MB' %
              (count, per, len(reads), len(answered), sum(1 for ms in answered if ms <= 1000),
               max(answered, default=0), max((m for _, m in memory), default=steady) - steady))
        time.sleep(12)  # the held connections end


def websocket_frame(text):
    """A client's masked text frame."""
    payload = text.encode()
    mask = os.urandom(4)
    n = len(payload)
    head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, 'big'))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def channel(frm, stop, reads_per_second, answers):
    """A live-update channel of `frm` that asks for 400 values every 50 ms and reads its answers at
    `reads_per_second` bytes a second (0: never)."""
    try:
        s = connect(frm, receive_buffer=4096)
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall(('GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                   'Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n' % (web_port, key)).encode())
    except OSError:
        return
    ids = ([4121, DESCRIPTION, PLAYING_NOW] * 134)[:400]
    ask = websocket_frame('/json-1/' + urllib.parse.quote('{' + ','.join('"%d":{}' % i for i in ids) + '}', safe=''))
    s.settimeout(0.05)
    next_ask = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        if now >= next_ask:
            next_ask = now + 0.05
            try:
                s.send(ask)
            except OSError:
                pass
        if reads_per_second:
            try:
                got = s.recv(reads_per_second // 8)
                if not got:
                    break
                answers[0] += len(got)
            except OSError:
                pass
            time.sleep(0.125)
        else:
            time.sleep(0.05)
    s.close()


def figure_of_channels(watch, work):
    cases = (('one channel of 127.0.0.2 that never reads', ['127.0.0.2'], 0),
             ('two channels each of four addresses that never read', ['127.8.0.%d' % (2 + j // 2) for j in range(8)], 0),
             ('two channels each of four addresses read at 2 KB/s', ['127.8.1.%d' % (2 + j // 2) for j in range(8)],
              2048),
             ('no channel', [], 0))
    for what, addresses, rate in cases:
        busy_before = logged(work, r'the server was busy')
        closed_before = logged(work, r'WebSocket channel from .* closed: its reader took nothing')
        stop = threading.Event()
        answers = [0]
        channels = [threading.Thread(target=channel, args=(a, stop, rate, answers)) for a in addresses]
        reads, _ = watched_beside(watch, channels, stop)
        answered = [ms for _, ms, ok in reads if ok]
        print('8. %s: the engineer read %d times, %d answered, %d within 1 s, %d refused or failed, slowest %.0f ms; '
              'the log: %d busy refusals, %d channels closed for a reader that took nothing; the channels read %d '
              'bytes' % (what, len(reads), len(answered), sum(1 for ms in answered if ms <= 1000),
                         len(reads) - len(answered), max(answered, default=0), logged(work, r'the server was busy') -
                         busy_before, logged(work, r'WebSocket channel from .* closed: its reader took nothing') -
                         closed_before, answers[0]))
        time.sleep(12)  # the channels' workers let go


def figure_of_log_ins_beside_applies(rounds, work):
    right = digest_of(USER, PASSWORD)
    wrong = digest_of(USER, 'wrong guess')
    applier = log_in('127.0.0.23')
    changer = log_in('127.0.0.24')
    if applier is None or changer is None:
        raise RuntimeError('the appliers could not log in')
    applied_before = logged(work, r'account changes applied')
    refused_before = logged(work, r'account changes not applied')
    logged_ins = 0
    press_ms = []
    lost = []
    for r in range(rounds):
        time.sleep(5.5)  # the last round's sessions go unused
        wrongs = [(a, prepare_log_in(a, USER, wrong)) for a in ('127.5.%d.%d' % (r, 2 + j) for j in range(4))]
        newcomer = prepare_log_in(NEWCOMER, USER, right)
        a_session, a_client = applier
        text, _ = sealed_log_in('127.0.0.23', a_session, right)
        json('127.0.0.23', a_session, {LOGIN_NAME + a_client: USER, LOGIN_PASSWORD + a_client: text})
        c_session, c_client = changer
        text, _ = sealed_log_in('127.0.0.24', c_session, right)
        json('127.0.0.24', c_session, {EDIT_PASSWORD + ACCOUNT_ROW: sealed_password('127.0.0.24', c_session, right),
                                       EDIT_REPEAT + ACCOUNT_ROW: sealed_password('127.0.0.24', c_session, right),
                                       LOGIN_NAME + c_client: USER, LOGIN_PASSWORD + c_client: text})
        if newcomer is None:
            lost.append('no session')
            continue
        presses = [(a, p[0], {LOGIN_BUTTON + p[1]: None}) for a, p in wrongs if p]
        presses.append(('127.0.0.23', a_session, {APPLY_BUTTON: None}))
        presses.append(('127.0.0.24', c_session, {APPLY_BUTTON: None}))
        presses.append((NEWCOMER, newcomer[0], {LOGIN_BUTTON + newcomer[1]: None}))
        gate = threading.Barrier(len(presses))
        took = [0.0] * len(presses)

        def go(i, frm, session, members):
            gate.wait()
            took[i] = json(frm, session, members, 60.0)[2]
        threads = [threading.Thread(target=go, args=(i,) + p) for i, p in enumerate(presses)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        press_ms.append(took[-1])
        session, client, nxt = newcomer
        if logged_in(NEWCOMER, nxt, client):
            logged_ins += 1
            log_out(NEWCOMER, nxt, client)
        else:
            status, body, _ = json(NEWCOMER, nxt, {LOGGED_IN_AS + client: None})
            lost.append('round %d: its next answered %d' % (r, status))
        for who in (applier, changer):
            if not logged_in('127.0.0.23' if who is applier else '127.0.0.24', who[0], who[1]):
                raise RuntimeError('an applier was logged out')
    print('7. a right log-in pressed with four wrong ones, an apply and a password change to the same password: '
          'logged in %d of %d rounds (its press took %.0f-%.0f ms); the program\'s log: %d account changes '
          'applied, %d not applied' %
          (logged_ins, rounds, min(press_ms, default=0), max(press_ms, default=0),
           logged(work, r'account changes applied') - applied_before,
           logged(work, r'account changes not applied') - refused_before))
    for line in lost[:10]:
        print('   not logged in: %s' % line)


def main():
    global web_port
    args = sys.argv[1:]
    crowd = bool(args) and args[0] == '--crowd'
    if crowd:
        args = args[1:]
    # --only 5,7: just those of the crowd's figures.
    only = {5, 6, 7, 8}
    if crowd and args and args[0] == '--only':
        only = {int(n) for n in args[1].split(',')}
        args = args[2:]
    if len(args) < 2:
        print('usage: web-burst-figures.py [--crowd [--only 5,6,7,8]] <travox_decoder> <modern_browser_harness> [rounds] '
              '[seconds]',
              file=sys.stderr)
        return 2
    decoder_program, harness_program = (os.path.abspath(a) for a in args[:2])
    rounds = int(args[2]) if len(args) > 2 else (50 if crowd else 200)
    seconds = float(args[3]) if len(args) > 3 else 54.0
    work = tempfile.mkdtemp(prefix='web-burst-figures-')
    harness = subprocess.Popen([harness_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    decoder = None
    streaming = threading.Event()
    streaming.set()
    try:
        m = re.match(r'jack (\S+)', harness.stdout.readline())
        if not m or m.group(1) == '-':
            raise RuntimeError('JACK did not start')
        jack_name = m.group(1)
        web_port = free_port(socket.SOCK_STREAM)
        stream_port = free_port(socket.SOCK_DGRAM)
        with open(os.path.join(work, 'Travox_Decoder.ini'), 'w') as f:
            f.write('[Web interface]\nPort=%d\nWhitelist=127.0.0.0/8\n'
                    '[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n'
                    '[Varkel Travox Decoder]\nVarkel Travox Port=%d\nDelay=0.4\n'
                    '[User rights]\nPassword protection on=1\nNumber of active passwords=2\n'
                    'Password protection on 1=1\nUser name 1=%s\nPassword 1=%s\n'
                    'Access: Admin 1=Edit\nAccess: Settings 1=Edit\n' %
                    (web_port, stream_port, USER, stored_form(digest_of(USER, PASSWORD))))
        logs = os.path.join(work, 'Travox_Decoder.log')
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, 'big.log'), 'w') as f:
            line = 'A long line of an old log, to be read slowly by a machine that takes its time.\n'
            f.write(line * (28 * 1024 * 1024 // len(line)))
        errors_path = os.path.join(work, 'decoder-stderr.txt')
        errors_file = open(errors_path, 'w')
        decoder = subprocess.Popen([decoder_program], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors_file,
                                   env=dict(os.environ, USERPROFILE=work, JACK_DEFAULT_SERVER=jack_name))

        def errors():
            with open(errors_path, errors='replace') as f:
                return sum(1 for line in f if re.search(r'HTTP Worker|[Ff]ault|signal|corruption|malloc\(\)', line))
        for _ in range(600):
            if get(ENGINEER, '/objects.js')[0] == 200:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError('the decoder did not answer')
        # The stream for as long as the run lasts, 20 s at a time (the
        # harness makes each part before it sends it).

        def stream():
            while streaming.is_set():
                harness.stdin.write('send %d 20\n' % stream_port)
                harness.stdin.flush()
                if not harness.stdout.readline():
                    break
        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()
        engineer = log_in(ENGINEER)
        if engineer is None:
            raise RuntimeError('the engineer could not log in')
        for _ in range(300):
            if '"value": "1"' in json(ENGINEER, engineer[0], {PLAYING_NOW: None})[1]:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError('the card does not play')
        print('the card plays (JACK dummy server %s), stream on port %d' % (jack_name, stream_port))
        time.sleep(3)
        steady = sum(rss_mb(decoder.pid) for _ in range(20)) / 20
        if crowd:
            watch = Watch(decoder.pid, engineer, 0.5, paced=True)
            if 5 in only:
                figure_of_sessions(watch, work)
            if 6 in only:
                figure_of_unread_answers(decoder, watch, steady)
            if 8 in only:
                figure_of_channels(watch, work)
            watch.stop()
            if 7 in only:
                figure_of_log_ins_beside_applies(rounds, work)
            print('   crash reports: %d; the program %s' %
                  (errors(), 'runs' if decoder.poll() is None else 'ended (%s)' % decoder.poll()))
            return 0
        watch = Watch(decoder.pid, engineer, 0.1)
        figure_of_log_ins(decoder, watch, steady, rounds, errors, work)
        watch.stop()
        if decoder.poll() is not None:
            raise RuntimeError('the program ended')
        time.sleep(6)  # the last sessions go unused
        # A program that started itself again after a fault knows the
        # engineer's session no more.
        if not logged_in(ENGINEER, engineer[0], engineer[1]):
            print('   the engineer had to log in again')
            engineer = log_in(ENGINEER)
        watch = Watch(decoder.pid, engineer, 0.5)
        figure_of_slow_readers(watch, seconds)
        time.sleep(12)  # the held connections end
        figure_of_unread_logs(watch, seconds)
        watch.stop()
        time.sleep(12)

        # The stop, right after a burst of twelve is pressed.
        edited = 'burst %d' % secrets.randbelow(100000)
        json(ENGINEER, engineer[0], {DESCRIPTION: edited})
        threads, _ = burst(['127.2.0.%d' % (2 + j) for j in range(12)], USER, digest_of(USER, 'wrong'))
        time.sleep(0.05)
        decoder.send_signal(signal.SIGTERM)
        status = decoder.wait(timeout=120)
        for t in threads:
            t.join()
        with open(os.path.join(work, 'Travox_Decoder.ini'), errors='replace') as f:
            saved = f.read()
        print('4. SIGTERM right after a burst of 12 log-ins: exit status %d, the edit %s, crash reports: %d' %
              (status, 'saved' if edited in saved else 'NOT saved', errors()))
        decoder = None
    finally:
        if decoder is not None and decoder.poll() is None:
            decoder.kill()
        # The harness stops its server once its input closes and the part it
        # sends is done.
        streaming.clear()
        harness.stdin.close()
        harness.wait(timeout=120)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
