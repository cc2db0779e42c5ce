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


def sealed_log_in(frm, session, digest):
    """The log-in's sealed password, with the session id it goes on with: (sealed, next)."""
    status, body, _ = get(frm, '/login_key?' + session)
    if status != 200:
        return None, None
    issued = {k: re.search('"%s": "([0-9a-f]+)"' % k, body).group(1) for k in ('n', 'e', 'challenge')}
    key = rsa.RSAPublicNumbers(int(issued['e'], 16), int(issued['n'], 16)).public_key()
    nxt = (secrets.randbits(31)) or 1
    text = (issued['challenge'] + digest + '%08x' % nxt).encode('latin1')
    sealed = key.encrypt(text, padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None))
    return sealed.hex(), str(nxt)


def prepare_log_in(frm, user, digest):
    """A session whose log-in fields hold the entries: (session, client, next) or None."""
    session, client = open_page(frm)
    if session is None or client < 0:
        return None
    sealed, nxt = sealed_log_in(frm, session, digest)
    if sealed is None:
        return None
    json(frm, session, {LOGIN_NAME + client: user, LOGIN_PASSWORD + client: sealed})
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
    """The engineer's reads and the program's memory, taken all along."""

    def __init__(self, pid, engineer, pause):
        self.pid, self.engineer, self.pause = pid, engineer, pause
        self.lock = threading.Lock()
        self.reads = []   # (time, ms, answered)
        self.memory = []  # (time, MB)
        self.running = True
        self.threads = [threading.Thread(target=self.read), threading.Thread(target=self.measure)]
        for t in self.threads:
            t.start()

    def read(self):
        session, client = self.engineer
        while self.running:
            at = time.monotonic()
            status, body, ms = json(ENGINEER, session, {4121: None, DESCRIPTION: None, PLAYING_NOW: None})
            with self.lock:
                self.reads.append((at, ms, status == 200 and '"4121"' in body))
            time.sleep(self.pause)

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


def main():
    global web_port
    if len(sys.argv) < 3:
        print('usage: web-burst-figures.py <travox_decoder> <modern_browser_harness> [rounds] [seconds]',
              file=sys.stderr)
        return 2
    decoder_program, harness_program = (os.path.abspath(a) for a in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 54.0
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
