#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Loads a local page in headless Chromium and reports what the browser made
of it, for the listening-page test to judge.

    browse_page.py CHROMIUM PAGE SCREENSHOT.png

Chromium is driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: commands on its fd 3, answers on its fd 4, each
message JSON ended by a zero byte), with the standard library only. The
script waits for the load event, then for every picture to decode and every
audio element to load its metadata (or fail), and prints one line per fact:

    title TEXT
    scripts N                      script elements in the page
    link URL                       every src and href, as the browser resolved it
    image SRC WIDTH HEIGHT         natural size; 0 0 when it did not decode
    audio SRC DURATION ERROR       seconds (NaN when unknown); the MediaError code or 0
    screenshot WIDTH HEIGHT COLOURS SHARE
                                   the viewport at half size: distinct colours, and the
                                   share of pixels that differ from the most common one

Exit status 0 when the page loaded and was measured, 1 with a message on
standard error otherwise. Nothing is judged here.
"""

import fcntl
import json
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

TIMEOUT = 60.0

MEASURE = r"""
(async () => {
  const images = await Promise.all([...document.images].map(async (img) => {
    try { await img.decode(); } catch (e) {}
    return [img.getAttribute('src'), img.naturalWidth, img.naturalHeight];
  }));
  const sounds = await Promise.all([...document.querySelectorAll('audio')].map((a) =>
    new Promise((resolve) => {
      const done = () => resolve([a.getAttribute('src'), a.duration, a.error ? a.error.code : 0]);
      if (a.readyState >= 1 || a.error) return done();
      a.addEventListener('loadedmetadata', done, {once: true});
      a.addEventListener('error', done, {once: true});
      setTimeout(done, 30000);
    })));
  const links = [...document.querySelectorAll('[src],[href]')].map((e) => e.src || e.href);
  return JSON.stringify({title: document.title, scripts: document.scripts.length,
                         links, images, sounds});
})()
"""


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        # The pipes' ends become the browser's fds 3 and 4, by way of numbers
        # above both so that neither dup2 overwrites the other end; dup2 makes
        # them inheritable, and every other descriptor here closes on exec.
        def plumbing():
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
            for target, fd in zip((3, 4), high):
                os.dup2(fd, target)
                os.close(fd)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1200,900",
                 "--hide-scrollbars", "--mute-audio", "--remote-debugging-pipe"]
        # The sandbox needs an unprivileged user; as root Chromium refuses to
        # start with it.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.process = subprocess.Popen([chromium] + flags + ["about:blank"],
                                        preexec_fn=plumbing, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.deadline = time.monotonic() + TIMEOUT

    def receive(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("Chromium did not answer within %d s" % TIMEOUT)
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe (it exited with %s)" %
                                   self.process.poll())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"].get("message")))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self.receive())

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def png_pixels(data):
    """Width, height and rows of pixels of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError("the screenshot is not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace:
        raise RuntimeError("a PNG of a kind this script does not read")
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def colour_figures(png):
    width, height, step, rows = png_pixels(png)
    counts = {}
    for row in rows:
        for x in range(0, len(row), step):
            pixel = row[x:x + 3]
            counts[pixel] = counts.get(pixel, 0) + 1
    most = max(counts.values())
    return width, height, len(counts), 1.0 - most / (width * height)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    chromium, page, screenshot = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="grit-chromium-") as profile:
        browser = Browser(chromium, profile)
        try:
            target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.call("Target.attachToTarget",
                                   {"targetId": target, "flatten": True})["sessionId"]
            browser.call("Page.enable", session=session)
            browser.call("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session)
            browser.wait_for("Page.loadEventFired", session)
            result = browser.call("Runtime.evaluate", {"expression": MEASURE, "awaitPromise": True,
                                                       "returnByValue": True}, session)
            if "exceptionDetails" in result:
                raise RuntimeError("the measuring script failed: %s" % result["exceptionDetails"])
            facts = json.loads(result["result"]["value"])
            # The viewport at half size: enough to tell a page from a blank one.
            shot = browser.call("Page.captureScreenshot", {
                "format": "png",
                "clip": {"x": 0, "y": 0, "width": 1200, "height": 900, "scale": 0.5}}, session)
        finally:
            browser.close()
    png = __import__("base64").b64decode(shot["data"])
    with open(screenshot, "wb") as f:
        f.write(png)
    print("title", facts["title"])
    print("scripts", facts["scripts"])
    for link in facts["links"]:
        print("link", link)
    for src, width, height in facts["images"]:
        print("image", src, width, height)
    for src, duration, error in facts["sounds"]:
        print("audio", src, "NaN" if duration is None else repr(float(duration)), error)
    print("screenshot %d %d %d %.4f" % colour_figures(png))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as e:
        print("browse_page.py: %s" % e, file=sys.stderr)
        sys.exit(1)
