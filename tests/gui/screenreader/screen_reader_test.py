#!/usr/bin/env python3
"""The window as a screen reader meets it.

Starts a private D-Bus session bus, the AT-SPI bus, Xvfb on a free display, the reference signal
service on a free loopback port and the real client against it, then reads the window through
AT-SPI (pyatspi), as Orca does, and drives it with the keyboard (xdotool):

- no image, button, field, list, slider or page tab among the showing nodes lacks a name;
- the lamp rows and the trend arrow say what the signal label says, after a poll and after the
  keyboard picks another symbol;
- no page tab is there for a hidden page;
- Tab, arrows on the page tabs and Tab again reach every action of every page.

Everything started here is stopped here, by its own process id. Waiting is always for a
condition, polled until a deadline far beyond what a loaded machine takes (the run's own bound is
ctest's time-out); what the client shows after an event (a poll, a key) is waited for until it
agrees, never read once and judged.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Only a condition that never comes meets this: a slow, loaded machine (AddressSanitizer, four
# other builds on two cores) takes seconds where an idle one takes milliseconds.
DEADLINE_S = 120.0
POLL_S = 0.1


def pump_events():
    """Lets the AT-SPI library take in what the buses said (applications that registered, events
    listened for); it hears nothing while the test does not give it a turn."""
    if "gi.repository.GLib" in sys.modules:
        from gi.repository import GLib

        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)


def wait_for(what, probe, deadline_s=DEADLINE_S, describe=None):
    """Polls probe until it returns something true; fails the run with `what` at the deadline,
    and with describe(), when given, saying what was last seen."""
    end = time.monotonic() + deadline_s
    last_error = None
    while True:
        pump_events()
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # a node that went away while it was read: try again
            last_error = error
        if time.monotonic() > end:
            detail = f" (last error: {last_error})" if last_error else ""
            if describe is not None:
                detail += f" (last seen: {describe()})"
            raise AssertionError(f"timed out waiting for {what}{detail}")
        time.sleep(POLL_S)


class Processes:
    """Processes started by the test, stopped in reverse order by their own id."""

    def __init__(self):
        self.started = []

    def start(self, args, env, **kwargs):
        process = subprocess.Popen(args, env=env, **kwargs)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=DEADLINE_S)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            for stream in (process.stdout, process.stderr):
                if stream is not None:
                    stream.close()
        self.started.clear()


def read_language(path):
    """The key=value lines of a language file."""
    table = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.rstrip("\r\n")
            if "=" in line and not line.startswith("!"):
                key, value = line.split("=", 1)
                table[key] = value
    return table


def plain(caption):
    """A caption as a screen reader says it: without the mnemonic marks and outer blanks."""
    return re.sub(r"&(.)", r"\1", caption).strip()


class Desktop:
    """The private desktop: bus, AT-SPI, display, mirror and client."""

    def __init__(self, args):
        self.args = args
        self.processes = Processes()
        self.root = tempfile.mkdtemp(prefix="orvanel-screenreader-")
        self.env = dict(os.environ)

    def start(self):
        for folder in ("home", "run", "data"):
            os.makedirs(os.path.join(self.root, folder), mode=0o700)
        env = self.env
        env["HOME"] = os.path.join(self.root, "home")
        env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.pop("WAYLAND_DISPLAY", None)

        # The session bus.
        bus = self.processes.start(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            env, stdout=subprocess.PIPE, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        if not env["DBUS_SESSION_BUS_ADDRESS"]:
            raise AssertionError("dbus-daemon gave no address")

        # A display on whatever number is free.
        read_end, write_end = os.pipe()
        self.processes.start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise AssertionError("Xvfb gave no display number")
        env["DISPLAY"] = ":" + number

        # The accessibility bus, announced on the session bus as org.a11y.Bus.
        self.processes.start([self.args.bus_launcher, "--launch-immediately"], env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", self.a11y_bus_up)

        # The mirror, on a port of its own choosing; it names the port as it starts.
        service = self.processes.start(
            [self.args.service, "--listen", "127.0.0.1:0", "--seed", "7", "--threads", "1"],
            env, stderr=subprocess.PIPE, text=True)
        line = service.stderr.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not found:
            raise AssertionError(f"the service did not say where it listens: {line!r}")
        with open(os.path.join(self.root, "data", "server.txt"), "w", encoding="ascii") as out:
            out.write(f"http://127.0.0.1:{found.group(1)}\r\n")

        client_env = dict(env)
        client_env["QT_QPA_PLATFORM"] = "xcb"
        client_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        client_env["QT_ACCESSIBILITY"] = "1"
        # Under AddressSanitizer: the X keyboard library that the xcb platform reads the keymap
        # with copies a length-bounded, unterminated reply with strndup(), which the strict string
        # checks read as a string running past its buffer. The client's own code keeps every
        # other check.
        if "ASAN_OPTIONS" in client_env:
            client_env["ASAN_OPTIONS"] = client_env["ASAN_OPTIONS"].replace(
                "strict_string_checks=1", "strict_string_checks=0")
        self.client = self.processes.start(
            [self.args.client, "--data-dir", os.path.join(self.root, "data")], client_env,
            stdout=subprocess.DEVNULL)

        # pyatspi finds the accessibility bus through the session bus and the display.
        os.environ.update({k: env[k] for k in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "HOME",
                                               "XDG_RUNTIME_DIR")})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def a11y_bus_up(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True)
        return result.returncode == 0 and "unix:" in result.stdout

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.env, check=True)

    def focus_window(self, title):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=self.env, capture_output=True, text=True)
        windows = found.stdout.split()
        if not windows:
            return False
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[0]], env=self.env,
                       check=True)
        return True

    def stop(self):
        if getattr(self, "client", None) is not None and self.client.poll() is None:
            # The client first: it saves its files while the mirror and the buses are still up.
            self.client.send_signal(signal.SIGTERM)
            try:
                self.client.wait(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                self.client.kill()
                self.client.wait()
        self.processes.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)


class ScreenReaderTest(unittest.TestCase):
    ARGS = None

    # Roles that carry something a listener needs named; a static text says itself.
    NAMED_ROLES = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.ARGS)
        try:
            cls.desktop.start()
            import pyatspi  # after the environment points at the private buses

            cls.pyatspi = pyatspi
            cls.NAMED_ROLES = {
                pyatspi.ROLE_IMAGE, pyatspi.ROLE_ICON, pyatspi.ROLE_PUSH_BUTTON,
                pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
                pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER,
                pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TREE,
                pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_PAGE_TAB,
                pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_CHART,
            }
            cls.language = read_language(os.path.join(os.path.dirname(cls.ARGS.client),
                                                      cls.ARGS.language_file))
            cls.app = wait_for("the client on the accessibility bus", cls.find_app)
            cls.frame = wait_for("the main window", lambda: cls.first(
                cls.app, lambda n: n.getRole() == pyatspi.ROLE_FRAME))
            # The start-up poll has filled the symbol list.
            wait_for("the first poll's symbols", lambda: cls.symbol_list().childCount >= 3)
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        if cls.desktop.client.returncode not in (0, None):
            raise AssertionError(f"the client ended with {cls.desktop.client.returncode}")

    # ---- Reading the tree ----

    @classmethod
    def find_app(cls):
        desktop = cls.pyatspi.Registry.getDesktop(0)
        desktop.clearCache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "orvanel":
                return app
        return None

    @classmethod
    def showing(cls, node):
        return node.getState().contains(cls.pyatspi.STATE_SHOWING)

    @classmethod
    def walk(cls, node, only_showing=True):
        """Every node under node, depth first; the rows and cells inside lists stay unvisited
        (the list itself is what is checked), and with only_showing so do parts out of sight."""
        stack = [node]
        leaf_roles = {cls.pyatspi.ROLE_LIST, cls.pyatspi.ROLE_LIST_BOX, cls.pyatspi.ROLE_TREE,
                      cls.pyatspi.ROLE_TREE_TABLE, cls.pyatspi.ROLE_TABLE,
                      cls.pyatspi.ROLE_COMBO_BOX}
        while stack:
            current = stack.pop()
            if current is None:
                continue
            if only_showing and current is not node and not cls.showing(current):
                continue
            yield current
            if current.getRole() in leaf_roles:
                continue
            children = [current.getChildAtIndex(i) for i in range(current.childCount)]
            stack.extend(reversed(children))

    @classmethod
    def first(cls, root, match):
        for node in cls.walk(root, only_showing=False):
            if match(node):
                return node
        return None

    @classmethod
    def symbol_list(cls):
        return cls.first(cls.frame, lambda n: n.getRole() == cls.pyatspi.ROLE_LIST
                         and n.name == cls.language["TForm1.ListBox1.AccessibleName"])

    def page_tabs(self):
        tab_list = self.first(self.frame,
                              lambda n: n.getRole() == self.pyatspi.ROLE_PAGE_TAB_LIST)
        self.assertIsNotNone(tab_list)
        return tab_list, [tab_list.getChildAtIndex(i) for i in range(tab_list.childCount)]

    def select_page(self, tab):
        action = tab.queryAction()
        action.doAction(0)
        wait_for(f"page {tab.name} selected",
                 lambda: tab.getState().contains(self.pyatspi.STATE_SELECTED))

    def labelled_value(self, caption_key):
        """The text of the value label a caption is tied to."""
        caption = plain(self.language[caption_key])
        label = self.first(self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_LABEL
                           and plain(n.name) == caption)
        self.assertIsNotNone(label, caption)
        for relation in label.getRelationSet():
            if relation.getRelationType() == self.pyatspi.RELATION_LABEL_FOR:
                target = relation.getTarget(0)
                if target.getRole() in (self.pyatspi.ROLE_TEXT, self.pyatspi.ROLE_ENTRY):
                    return target.queryText().getText(0, -1)
                return target.name
        self.fail(f"the caption {caption!r} is tied to nothing")

    # ---- The checks ----

    def test_every_showing_control_on_every_page_has_a_name(self):
        _, tabs = self.page_tabs()
        for tab in tabs:
            self.select_page(tab)
            unnamed = []
            for node in self.walk(self.frame):
                if node.getRole() in self.NAMED_ROLES and not node.name.strip():
                    unnamed.append(f"{node.getRoleName()} under {node.parent.name!r}"
                                   f" ({node.parent.getRoleName()})")
            self.assertEqual(unnamed, [], f"unnamed on page {tab.name}")
        self.select_page(tabs[0])

    def test_no_page_tab_for_a_hidden_page(self):
        _, tabs = self.page_tabs()
        names = [tab.name for tab in tabs]
        hidden = plain(self.language["TForm1.TabSheet4.Caption"])
        self.assertNotIn(hidden, names)
        for expected in ("TForm1.TabSheet1.Caption", "TForm1.HistoryPage.Caption",
                         "TForm1.TabSheet2.Caption", "TForm1.TabSheet3.Caption"):
            self.assertIn(plain(self.language[expected]), names)
        for tab in tabs:
            self.assertTrue(self.showing(tab), tab.name)

    def test_fields_take_their_captions_names(self):
        self.select_page(self.page_tabs()[1][0])
        alarm_log = self.first(self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_TEXT
                               and plain(n.name) == plain(self.language["TForm1.Memo1.AccessibleName"]))
        self.assertIsNotNone(alarm_log, "the alarm log by its own name")
        group = plain(self.language["TForm1.GroupBox3.Caption"])
        self.assertIsNone(self.first(self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_TEXT
                                     and plain(n.name) == group))

    def speech(self, key, lit):
        return self.language[key].replace("%1", str(lit))

    def expected_lamps(self, signal_text, per_lamp):
        value = float(signal_text)
        full_scale = per_lamp * 8
        lit = 0
        for k in range(1, 9):
            threshold = full_scale * 0.125 * k
            if abs(value) >= threshold - threshold * 1e-9:
                lit = k
        return (lit if value > 0 else 0), (lit if value < 0 else 0), (
            "acc_trend_up" if value > 0 else "acc_trend_down" if value < 0 else "acc_trend_none")

    def signal_panel(self):
        """(signal text, long row name, short row name, arrow name) read when the signal label
        holds still across the reading."""
        long_row = self.first(self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_PROGRESS_BAR
                              and n.name.startswith(self.language["acc_long"].split("%1")[0]))
        short_row = self.first(self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_PROGRESS_BAR
                               and n.name.startswith(self.language["acc_short"].split("%1")[0]))
        trends = {self.language[k] for k in ("acc_trend_up", "acc_trend_down", "acc_trend_none")}
        arrow = self.first(self.frame, lambda n: n.name in trends)
        self.assertIsNotNone(long_row)
        self.assertIsNotNone(short_row)
        self.assertIsNotNone(arrow)
        while True:
            before = self.labelled_value("TForm1.Label5.Caption")
            reading = (before, long_row.name, short_row.name, arrow.name,
                       long_row.queryValue().currentValue, short_row.queryValue().currentValue)
            if self.labelled_value("TForm1.Label5.Caption") == before:
                return reading

    def assert_panel_follows_signal(self, per_lamp):
        """Waits until the lamp rows and the arrow say what the signal label says, and returns
        the lit counts. They follow the label through the accessibility bus's events, which a
        loaded machine delivers late, so a reading taken between the two is read again."""
        seen = []

        def agreeing():
            signal_text, long_name, short_name, arrow_name, long_value, short_value = \
                self.signal_panel()
            seen[:] = [(signal_text, long_name, short_name, arrow_name, long_value,
                        short_value)]
            if signal_text.strip() == "":
                return None
            long_lit, short_lit, trend = self.expected_lamps(signal_text, per_lamp)
            if (long_name, short_name, arrow_name, long_value, short_value) == (
                    self.speech("acc_long", long_lit), self.speech("acc_short", short_lit),
                    self.language[trend], long_lit, short_lit):
                return (long_lit, short_lit)
            return None

        return wait_for("the lamp rows and the arrow to follow the signal", agreeing,
                        describe=lambda: seen)

    def test_lamp_rows_follow_the_signal(self):
        tabs = self.page_tabs()[1]
        # The per-lamp value is the field its caption names, on the settings page, whose controls
        # are made when it is first shown.
        settings = plain(self.language["TForm1.TabSheet2.Caption"])
        self.select_page(next(tab for tab in tabs if plain(tab.name) == settings))
        caption = plain(self.language["TForm1.Label15.Caption"])
        wait_for("the settings page's controls", lambda: self.first(
            self.frame, lambda n: n.getRole() == self.pyatspi.ROLE_LABEL
            and plain(n.name) == caption))
        per_lamp = float(self.labelled_value("TForm1.Label15.Caption"))
        self.select_page(tabs[0])
        self.assert_panel_follows_signal(per_lamp)

        # Each symbol, chosen from the keyboard, repaints the panel with its signal; a row whose
        # count changes says so as a change of its value.
        heard = []

        def listen(event):
            try:
                heard.append((event.source.getRole(), event.source.name))
            except Exception:  # the source went away before it was read
                pass

        registry = self.pyatspi.Registry
        registry.registerEventListener(listen, "object:property-change:accessible-value")
        try:
            symbols = self.symbol_list()
            # The symbol list is the first stop after the page tabs.
            self.focus_page_tabs()
            self.desktop.key("Tab")
            wait_for("the symbol list focused",
                     lambda: symbols.getState().contains(self.pyatspi.STATE_FOCUSED))
            self.desktop.key("Home")
            shown = lambda: self.labelled_value("TForm1.Label1.Caption")
            first = symbols.getChildAtIndex(0).name
            wait_for(f"{first} shown", lambda: shown() == first)
            before = self.assert_panel_follows_signal(per_lamp)
            changed = None
            for row in range(1, symbols.childCount):
                name = symbols.getChildAtIndex(row).name
                self.desktop.key("Down")
                wait_for(f"{name} shown", lambda: shown() == name)
                after = self.assert_panel_follows_signal(per_lamp)
                if after[0] != before[0]:
                    changed = self.language["acc_long"].replace("%1", str(after[0]))
                elif after[1] != before[1]:
                    changed = self.language["acc_short"].replace("%1", str(after[1]))
                if changed:
                    break
                before = after
            if changed:
                wait_for(f"the value change of {changed!r}",
                         lambda: (self.pyatspi.ROLE_PROGRESS_BAR, changed) in heard)
        finally:
            registry.deregisterEventListener(listen, "object:property-change:accessible-value")

    ON_PAGE_TABS = ("page tabs", "page tab")

    def focused(self):
        """The deepest focused node as (name, role name): a container that holds the focus
        (the tab widget for its tab bar) reports it as well."""
        deepest = None
        for node in self.walk(self.frame):
            if node.getState().contains(self.pyatspi.STATE_FOCUSED):
                deepest = node
        if deepest is None:
            return None
        if deepest.getRole() in (self.pyatspi.ROLE_PAGE_TAB, self.pyatspi.ROLE_PAGE_TAB_LIST):
            return self.ON_PAGE_TABS
        return (plain(deepest.name), deepest.getRoleName())

    def focus_page_tabs(self):
        tab_list, tabs = self.page_tabs()
        self.select_page(tabs[0])
        wait_for("the main window focused", lambda: self.desktop.focus_window("Orvanel"))

        def on_page_tabs():
            if self.focused() == self.ON_PAGE_TABS:
                return True
            # Asked again until it holds: a request that reaches the window before the display
            # has given it the focus is dropped.
            tab_list.queryComponent().grabFocus()
            return False

        wait_for("the page tabs focused", on_page_tabs)
        return tab_list, tabs

    def test_tab_walk_reaches_every_action(self):
        tab_list, tabs = self.focus_page_tabs()
        reached = set()
        for page in range(len(tabs)):
            # Tab through the page until the walk is back on the page tabs.
            seen = []
            for _ in range(80):
                previous = self.focused()
                self.desktop.key("Tab")
                now = wait_for("focus to move on", lambda: (lambda f: f if f and f != previous
                                                            else None)(self.focused()))
                if now == self.ON_PAGE_TABS:
                    break
                seen.append(now)
            else:
                self.fail(f"Tab never came back to the page tabs on {tabs[page].name}: {seen}")
            reached.update(name for name, _ in seen)
            if page + 1 < len(tabs):
                self.desktop.key("Right")
                wait_for(f"page {tabs[page + 1].name} by the arrow key", lambda: tabs[
                    page + 1].getState().contains(self.pyatspi.STATE_SELECTED))
        actions = {
            "symbol choice": self.language["TForm1.ListBox1.AccessibleName"],
            "Clear": self.language["TForm1.Button6.Caption"],
            "Select": self.language["TForm1.Button1.Caption"],
            "Call MT4": self.language["TForm1.Button2.Caption"],
            "Add": self.language["TForm1.TerminalAdd.Caption"],
            "Remove": self.language["TForm1.TerminalRemove.Caption"],
            "sensitivity slider": self.language["TForm1.TrackBar1.AccessibleName"],
            "Export": self.language["TForm1.HistoryExport.Caption"],
        }
        missing = {what: plain(name) for what, name in actions.items()
                   if plain(name) not in reached}
        self.assertEqual(missing, {}, f"reached: {sorted(reached)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--language-file", default="ENU.txt")
    parser.add_argument("--bus-launcher", default="/usr/libexec/at-spi-bus-launcher")
    args, rest = parser.parse_known_args()
    ScreenReaderTest.ARGS = args
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
