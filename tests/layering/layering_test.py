#!/usr/bin/env python3
"""The layering check on a small tree of its own: what it lets through, what
it stops, and how it keeps its list of exceptions exact.

Usage: layering_test.py CHECK_SCRIPT
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# A tree that keeps the layers: each case below changes one file of it.
CLEAN_TREE = {
    "include/qorparse.h": "",
    "src/platform/platform.h": "#include <cstdint>\n",
    "src/platform/platform.cpp": '#include "platform/platform.h"\n#include "platform/emulated/machine.h"\n',
    "src/platform/emulated/machine.h": '#include <unistd.h>\n#include "platform/platform.h"\n',
    "src/platform/emulated/machine.cpp": '#include "machine.h"\n#include <filesystem>\n',
    "src/platform/win32/services.h": "#include <windows.h>\n",
    "src/platform/CMakeLists.txt": "add_library(p OBJECT platform.cpp)\ntarget_sources(p PRIVATE emulated/machine.cpp)\n",
    "src/script/text.h": '#include <string>\n#include "platform/platform.h"\n',
    "src/script/text.cpp": '#include "text.h"\n#include "script/text.h"\n',
    "src/script/CMakeLists.txt": "add_library(s OBJECT\n  text.cpp)\n",
    "src/expr/fields.h": '#include "script/text.h"\n',
    "src/expr/fields.cpp": '  #  include "expr/fields.h"\n#include <vector>\n',
    "src/expr/CMakeLists.txt": "add_library(qorexpr OBJECT fields.cpp)\nqor_layer(qorexpr qorscript)\n",
    "src/commands/dispatcher.cpp": '#include "expr/fields.h"\n#include "qorparse.h"\n',
    "src/commands/CMakeLists.txt": "add_library(c OBJECT dispatcher.cpp)\n",
    "src/uninstall/log.h": '#include "script/text.h"\n',
    "src/uninstall/CMakeLists.txt": "add_library(u OBJECT)\n",
    "src/frame/parser.cpp": '#include "commands/dispatcher.h"\n#include "uninstall/log.h"\n',
    "src/frame/CMakeLists.txt": "add_library(f OBJECT parser.cpp)\nqor_layer(qorframe\n  qorcommands qoruninstall qorapi)\n",
    "src/commands/dispatcher.h": "",
    "src/frame/parser.h": "",
    "src/platform/emulated/tool_access.h": '#include "platform/emulated/machine.h"\n',
    "tools/support/include/qortool/machine.h": "#include <string>\n",
    "tools/support/src/machine.cpp": ('#include "qortool/machine.h"\n#include "qortool/exports.inc"\n'
                                      '#include "expr/fields.h"\n#include "platform/emulated/tool_access.h"\n'
                                      "#include <unistd.h>\n"),
    "tools/qorsetup/cli.h": '#include "qorparse.h"\n',
    "tools/qorsetup/commands.h": "",
    "tools/qorsetup/common/words.h": "",
    "tools/qorsetup/common/paths.cpp": ('#include "common/words.h"\n#include "words.h"\n#include "commands.h"\n'
                                        '#include "qortool/machine.h"\n'),
    "tools/qorsetup/check/check.h": "",
    "tools/qorsetup/check/check.cpp": ('#include "check/check.h"\n#include "check.h"\n#include "../cli.h"\n'
                                       '#include "cli.h"\n#include "qortool/machine.h"\n#include <dlfcn.h>\n'),
}


class LayeringCheck(unittest.TestCase):
    def run_check(self, changes=None, exceptions=None):
        """Runs the check on CLEAN_TREE with changes applied; gives (exit status, findings)."""
        with tempfile.TemporaryDirectory() as root:
            tree = dict(CLEAN_TREE)
            tree.update(changes or {})
            for path, text in tree.items():
                if text is None:
                    continue
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            listed = os.path.join(root, "exceptions.txt")
            with open(listed, "w", encoding="utf-8") as f:
                f.write("# known exceptions\n" + "".join(line + "\n" for line in exceptions or []))
            done = subprocess.run([sys.executable, CHECK, "--exceptions", listed, root],
                                  capture_output=True, text=True)
            return done.returncode, done.stderr.splitlines()

    def assert_one_finding(self, name, changes, expected):
        """The check on CLEAN_TREE with changes fails with one finding, which holds expected."""
        with self.subTest(name):
            status, findings = self.run_check(changes)
            self.assertEqual(status, 1)
            self.assertEqual(len(findings), 1, findings)
            self.assertIn(expected, findings[0])

    def test_a_tree_that_keeps_the_layers_passes(self):
        self.assertEqual(self.run_check(), (0, []))

    def test_includes_against_the_layers_are_named_by_file_line_and_layers(self):
        cases = [
            ("upward", "src/script/text.cpp", '#include "text.h"\n#include "expr/fields.h"\n',
             "src/script/text.cpp:2: script includes expr (expr/fields.h): expr is above it"),
            ("to the frame", "src/expr/fields.h", '#include "frame/parser.h"\n',
             "src/expr/fields.h:1: expr includes frame (frame/parser.h): frame is above it"),
            ("beside", "src/commands/dispatcher.cpp", '#include "uninstall/log.h"\n',
             "src/commands/dispatcher.cpp:1: commands includes uninstall (uninstall/log.h): uninstall is beside it"),
            ("a backend's private header", "src/script/text.cpp", '#include "platform/emulated/machine.h"\n',
             "src/script/text.cpp:1: script includes a private header of the emulated backend"),
            ("an OS header", "src/expr/fields.cpp", "#include <unistd.h>\n",
             "src/expr/fields.cpp:1: expr includes <unistd.h>: the core includes no OS or outside header"),
            ("file work of the standard library", "src/expr/fields.cpp", "#include <fstream>\n",
             "src/expr/fields.cpp:1: expr includes <fstream>: file, console and thread work are platform services"),
            ("the platform above the C API", "src/platform/platform.h", '#include "qorparse.h"\n',
             "src/platform/platform.h:1: platform includes the public C API (qorparse.h)"),
            ("one backend from another", "src/platform/emulated/machine.cpp", '#include "platform/win32/services.h"\n',
             "src/platform/emulated/machine.cpp:1: the emulated backend includes the win32 backend"),
            ("a header that is nowhere", "src/expr/fields.cpp", '#include "expr/gone.h"\n',
             "src/expr/fields.cpp:1: includes expr/gone.h, which is neither beside it"),
        ]
        for name, path, text, expected in cases:
            self.assert_one_finding(name, {path: text}, expected)

    def test_the_tools_reach_the_engine_only_as_they_may(self):
        cases = [
            ("qorsetup includes a layer", "tools/qorsetup/check/check.cpp", '#include "script/text.h"\n',
             "tools/qorsetup/check/check.cpp:1: tools/qorsetup includes a header of the engine (script/text.h)"),
            ("qorsetup climbs into src/", "tools/qorsetup/check/check.cpp", '#include "../../../src/script/text.h"\n',
             "tools/qorsetup/check/check.cpp:1: includes ../../../src/script/text.h, a header of the engine"),
            ("the support library's header includes a layer", "tools/support/include/qortool/machine.h",
             '#include "platform/platform.h"\n',
             "tools/support/include/qortool/machine.h:1: a header of the support library includes a header of the engine"),
            ("the support library includes a private header of the machine", "tools/support/src/machine.cpp",
             '#include "platform/emulated/machine.h"\n',
             "tools/support/src/machine.cpp:1: the support library includes a private header of the emulated backend"
             " (platform/emulated/machine.h): it reaches the machine through platform/emulated/tool_access.h only"),
            ("the support library includes the other backend", "tools/support/src/machine.cpp",
             '#include "platform/win32/services.h"\n',
             "tools/support/src/machine.cpp:1: the support library includes a private header of the win32 backend"),
            ("the support library includes the frame", "tools/support/src/machine.cpp", '#include "frame/parser.h"\n',
             "tools/support/src/machine.cpp:1: the support library includes frame (frame/parser.h)"),
            ("common/ includes a folder above it", "tools/qorsetup/common/paths.cpp", '#include "check/check.h"\n',
             "tools/qorsetup/common/paths.cpp:1: tools/qorsetup/common includes tools/qorsetup/check/check.h"),
            ("common/ climbs to a folder above it", "tools/qorsetup/common/paths.cpp", '#include "../check/check.h"\n',
             "tools/qorsetup/common/paths.cpp:1: tools/qorsetup/common includes tools/qorsetup/check/check.h"),
            ("common/ includes the tool's shared header", "tools/qorsetup/common/paths.cpp", '#include "cli.h"\n',
             "tools/qorsetup/common/paths.cpp:1: tools/qorsetup/common includes tools/qorsetup/cli.h"),
            ("a header that is nowhere", "tools/qorsetup/cli.h", '#include "gone.h"\n',
             "tools/qorsetup/cli.h:1: includes gone.h, which is neither beside it nor in its tool"),
        ]
        for name, path, text, expected in cases:
            self.assert_one_finding(name, {path: text}, expected)
        # The engine's own folders may not take the tools' header of the machine either.
        self.assert_one_finding("the core includes the tools' header", {"src/expr/fields.h": '#include "platform/emulated/tool_access.h"\n'},
                                "src/expr/fields.h:1: expr includes a private header of the emulated backend")

    def test_a_listed_exception_passes_and_one_that_no_longer_occurs_fails(self):
        upward = {"src/script/text.cpp": '#include "expr/fields.h"\n'}
        self.assertEqual(self.run_check(upward, ["src/script/text.cpp -> expr/fields.h"]), (0, []))
        self.assertEqual(self.run_check(upward, ["src/script/text.cpp->expr/fields.h  # spacing is free"]),
                         (0, []))
        status, findings = self.run_check(None, ["src/script/text.cpp -> expr/fields.h"])
        self.assertEqual(status, 1)
        self.assertEqual(len(findings), 1, findings)
        self.assertIn("exceptions.txt:2: 'src/script/text.cpp -> expr/fields.h' no longer occurs", findings[0])
        # An OS header is listed in angle brackets.
        self.assertEqual(self.run_check({"src/expr/fields.cpp": "#include <windows.h>\n"},
                                        ["src/expr/fields.cpp -> <windows.h>"]), (0, []))

    def test_the_list_of_exceptions_is_read_strictly(self):
        upward = {"src/script/text.cpp": '#include "expr/fields.h"\n'}
        status, findings = self.run_check(upward, ["src/script/text.cpp -> expr/fields.h"] * 2)
        self.assertEqual(status, 1)
        self.assertIn("exceptions.txt:3: listed twice (first on line 2)", findings[0])
        status, findings = self.run_check(None, ["src/script/text.cpp expr/fields.h"])
        self.assertEqual(status, 1)
        self.assertIn("not of the form 'file -> included header'", findings[0])

    def test_a_source_file_missing_from_its_folders_list_fails(self):
        cases = [
            ("beside the listed ones", {"src/expr/more.cpp": ""},
             "src/expr/more.cpp: not in the source list of src/expr/CMakeLists.txt"),
            ("in a backend's folder", {"src/platform/emulated/extra.cpp": ""},
             "src/platform/emulated/extra.cpp: not in the source list of src/platform/CMakeLists.txt"),
            ("named only as part of a longer name", {"src/uninstall/log.cpp": "",
                                                     "src/uninstall/CMakeLists.txt": "add_library(u OBJECT catalog.cpp)\n"},
             "src/uninstall/log.cpp: not in the source list"),
            ("in a folder without a list", {"src/inf/inf_file.cpp": ""},
             "src/inf/inf_file.cpp: its folder has no src/inf/CMakeLists.txt"),
        ]
        for name, changes, expected in cases:
            self.assert_one_finding(name, changes, expected)

    def test_a_layer_target_declares_dependencies_on_the_layers_below_it_only(self):
        def listing(folder, call):
            return {"src/%s/CMakeLists.txt" % folder: "add_library(x OBJECT %s)\n%s\n" % (
                {"script": "text.cpp", "commands": "dispatcher.cpp"}[folder], call)}
        cases = [
            ("above", listing("script", "qor_layer(qorscript qorplatform qorexpr)"),
             "src/script/CMakeLists.txt:2: qorscript depends on qorexpr, which is above it"),
            ("beside", listing("commands", "qor_layer(qorcommands\n  qorexpr qoruninstall)"),
             "src/commands/CMakeLists.txt:2: qorcommands depends on qoruninstall, which is beside it"),
            ("not a layer", listing("commands", "qor_layer(qorcommands qortool)"),
             "qorcommands depends on qortool, which is no layer"),
            ("another folder's name", listing("script", "qor_layer(qorexpr qorplatform)"),
             "src/script/CMakeLists.txt:2: declares qorexpr, not qorscript, as the layer of src/script/"),
        ]
        for name, changes, expected in cases:
            self.assert_one_finding(name, changes, expected)

    def test_a_bad_command_line_is_refused(self):
        done = subprocess.run([sys.executable, CHECK, "--nonsense"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("Usage:", done.stderr)


if __name__ == "__main__":
    CHECK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
