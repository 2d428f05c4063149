"""The HTML report of the bundled example as a person sees it, in headless Chromium.

    report_in_browser.py --tortuosity EXE --fda EXE --out FOLDER

Makes the bundled example in FOLDER (examples/prepare), runs the tool, writes the report with
tortuosity.report, opens the page in headless Chromium through the DevTools protocol and
checks that it loaded without a console message of level error, without a failed or network
request, and that every figure is decoded and shown at the size it was drawn at. Saves a
screenshot of the whole page as FOLDER/report.png. Exit 0 on success, 1 on a failure, 77
(skipped) when Chromium is not installed.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIPPED = 77
FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--hide-scrollbars", "--window-size=1280,1024", "--remote-debugging-port=0",
    "--remote-debugging-address=127.0.0.1",
]
TIMEOUT = 60.0


class DevTools:
    """A DevTools protocol session on one page of the browser."""

    def __init__(self, url):
        import websocket  # Debian's python3-websocket

        self.socket = websocket.create_connection(url, timeout=TIMEOUT, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method, deadline):
        while True:
            for event in self.events:
                if event.get("method") == method:
                    return event
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {method} before the time limit")
            self.events.append(json.loads(self.socket.recv()))


def page_socket(profile, deadline):
    """The DevTools address of the browser's first page, once the browser listens."""
    port_file = os.path.join(profile, "DevToolsActivePort")
    while not os.path.exists(port_file) or not open(port_file).read().strip():
        if time.monotonic() > deadline:
            raise TimeoutError("the browser did not open its DevTools port")
        time.sleep(0.1)
    port = open(port_file).read().split()[0]
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as answer:
        targets = json.load(answer)
    return next(t["webSocketDebuggerUrl"] for t in targets if t.get("type") == "page")


FIGURES = """JSON.stringify(Array.from(document.images, image => {
    const box = image.getBoundingClientRect();
    return {alt: image.alt, complete: image.complete,
            natural: [image.naturalWidth, image.naturalHeight],
            declared: [Number(image.getAttribute("width")), Number(image.getAttribute("height"))],
            shown: [box.width, box.height]};
}))"""


def check_page(profile, page, screenshot):
    """Opens `page` and returns the list of problems found (empty when the page is right)."""
    deadline = time.monotonic() + TIMEOUT
    tools = DevTools(page_socket(profile, deadline))
    for domain in ("Page", "Runtime", "Log", "Network"):
        tools.call(domain + ".enable")
    tools.call("Page.navigate", url="file://" + os.path.abspath(page))
    tools.wait_for("Page.loadEventFired", deadline)
    figures = json.loads(tools.call("Runtime.evaluate", expression=FIGURES,
                                    returnByValue=True)["result"]["value"])
    metrics = tools.call("Page.getLayoutMetrics")["cssContentSize"]
    shot = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                      clip={"x": 0, "y": 0, "width": metrics["width"],
                            "height": metrics["height"], "scale": 1})
    with open(screenshot, "wb") as stream:
        stream.write(base64.b64decode(shot["data"]))
    try:
        tools.call("Browser.close")
    except Exception:  # the browser may close the socket before it answers
        pass

    problems = []
    for event in tools.events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            problems.append(f"console error: {params.get('args')}")
        elif method == "Runtime.exceptionThrown":
            problems.append(f"exception: {params.get('exceptionDetails')}")
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            problems.append(f"console error: {params['entry'].get('text')}")
        elif method == "Network.loadingFailed":
            problems.append(f"failed to load: {params.get('errorText')}")
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if not url.startswith(("file://", "data:")):
                problems.append(f"network request: {url}")
    if len(figures) < 4:
        problems.append(f"{len(figures)} figures; the example's report has at least 4")
    for figure in figures:
        if not figure["complete"] or figure["natural"] != figure["declared"] or \
                [round(v) for v in figure["shown"]] != figure["declared"] or \
                min(figure["declared"]) < 100:
            problems.append(f"figure not shown at its size: {figure}")
    with open(screenshot, "rb") as stream:
        head = stream.read(24)
    width, height = struct.unpack(">2I", head[16:24])
    if head[:8] != b"\x89PNG\r\n\x1a\n" or width < 800 or height < 1000:
        problems.append(f"screenshot of {width} x {height} pixels")
    print(f"{len(figures)} figures, page {metrics['width']:.0f} x {metrics['height']:.0f}, "
          f"screenshot {screenshot}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tortuosity", required=True)
    parser.add_argument("--fda", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("SKIPPED: chromium is not installed (scripts/bootstrap installs Debian's chromium)")
        return SKIPPED

    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    subprocess.run([os.path.join(root, "examples", "prepare"), args.out, args.tortuosity,
                    args.fda], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["./tortuosity"], cwd=args.out, check=True, stdout=subprocess.DEVNULL,
                   timeout=TIMEOUT)
    from tortuosity import report

    page = report.write_report(args.out)

    with tempfile.TemporaryDirectory() as profile:
        browser = subprocess.Popen([chromium, *FLAGS, f"--user-data-dir={profile}",
                                    "about:blank"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            problems = check_page(profile, page, os.path.join(args.out, "report.png"))
        finally:
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:  # the browser and its helpers, started here
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
