#!/usr/bin/env python3
"""Checks every #include of src/ and tools/ against the engine's layers.

    platform <- script <- expr <- {query, commands, inf, uninstall} <- frame

A folder includes its own headers and those of the folders below it, never
one above it or beside it. The core (every folder but platform/) includes
the platform's services (platform/*.h) but not a backend's private headers,
and of the system's headers only the standard C++ library, without the parts
that do file or console work of their own: file work is a platform service.
The public C API (include/qorparse.h) is open to the core.
Within platform/, the backends (emulated/, win32/) do not include each
other, and only the selector of the services (platform.cpp) includes them.

The tools stand beside the engine, not on its layers. qorsetup (tools/qorsetup/)
loads the engine as an installer does: it includes the public C API, the
support library's headers (qortool/...) and its own files, never a header of
src/. Its common/ folder (words, figures and paths every command uses) lies
below the tool's other folders: of the tool's own files it includes its
folder's and commands.h (the exit codes) only. The support library's headers (tools/support/include/) include none of
src/ either. Its implementation (tools/support/src/) takes the engine's rules
from the layers below the frame, and reaches the emulated machine only through
the header the backend made for tools (platform/emulated/tool_access.h).

Known exceptions are listed in layering-exceptions.txt beside this script,
one "file -> included header" a line. The check fails on an include against
the layers that is not listed, and on a listed exception that no longer
occurs, so the list stays exact while it shrinks.

It also checks that every source file under src/<folder>/ is named in the
source list of src/<folder>/CMakeLists.txt, so that no file is left out of
the build, and that the dependencies a layer's target declares there
(qor_layer(qor<folder> <lower layer>...)) go only to layers below it.

Usage: check-layering.py [--exceptions FILE] [SOURCE_ROOT]
  SOURCE_ROOT  the tree to check (default: the folder above scripts/)
  FILE         the list of known exceptions (default: the one beside this script)
Exit status: 0 when clean, 1 with one line per finding on standard error,
2 on a bad command line.
"""

import os
import re
import sys

RANK = {"platform": 0, "script": 1, "expr": 2, "query": 3, "commands": 3,
        "inf": 3, "uninstall": 3, "frame": 4}
BACKENDS = ("emulated", "win32")
BACKEND_SELECTOR = "src/platform/platform.cpp"
TOOL_ACCESS = "src/platform/emulated/tool_access.h"
# The support library's headers, those of its source tree and those its build
# copies beside them (qortool/exports.inc ...).
TOOL_HEADERS_PREFIX = "qortool/"
TOOL_SUPPORT = "tools/support/"
TOOL_SUPPORT_SOURCES = "tools/support/src/"
# The folder of qorsetup below its others, and the tool's files it may include.
TOOL_COMMON = "tools/qorsetup/common/"
TOOL_COMMON_MAY_INCLUDE = ("tools/qorsetup/common/", "tools/qorsetup/commands.h")
# The layers the support library's implementation may use: all but the frame,
# whose exports a tool calls through the loaded library.
TOOL_SUPPORT_LAYERS = {layer for layer in RANK if layer != "frame"}
SOURCE_SUFFIXES = (".cpp", ".h", ".inc")

STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
cfloat charconv chrono cinttypes climits clocale cmath codecvt compare complex
concepts condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint
cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
filesystem format forward_list fstream functional future initializer_list
iomanip ios iosfwd iostream istream iterator latch limits list locale map
memory memory_resource mutex new numbers numeric optional ostream queue random
ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
span sstream stack stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
""".split())
# Standard, but file, console, signal or thread work of its own: the
# platform's business.
OS_WORK_HEADERS = {"filesystem", "fstream", "cstdio", "iostream", "thread", "csignal"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The folder under src/ of a path relative to the root ("src/expr/a.h" -> "expr")."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 else ""


def backend_of(path):
    """The platform backend a path under src/platform/ belongs to, or ""."""
    parts = path.split("/")
    return parts[2] if len(parts) > 3 and parts[2] in BACKENDS else ""


def check_quoted(root, path, header):
    """The finding for `#include "header"` in path, or None when it keeps the layers."""
    here = layer_of(path)
    if os.path.isfile(os.path.join(root, os.path.dirname(path), header)):
        target = os.path.normpath(os.path.join(os.path.dirname(path), header)).replace(os.sep, "/")
    elif os.path.isfile(os.path.join(root, "src", header)):
        target = "src/" + header
    elif os.path.isfile(os.path.join(root, "include", header)):
        if here == "platform":
            return "platform includes the public C API (%s): the platform is below the engine" % header
        return None
    else:
        return "includes %s, which is neither beside it nor under src/ or include/" % header
    there = layer_of(target)
    if there not in RANK:
        return "includes %s, outside the layers" % header
    if there == here:
        if here != "platform":
            return None
        source_backend, target_backend = backend_of(path), backend_of(target)
        if target_backend and target_backend != source_backend and path != BACKEND_SELECTOR:
            where = ("the %s backend" % source_backend) if source_backend else "the platform's services"
            return ("%s includes the %s backend (%s): only %s chooses a backend"
                    % (where, target_backend, header, BACKEND_SELECTOR))
        return None
    if RANK[there] >= RANK[here]:
        side = "beside" if RANK[there] == RANK[here] else "above"
        return "%s includes %s (%s): %s is %s it" % (here, there, header, there, side)
    if there == "platform" and backend_of(target):
        return ("%s includes a private header of the %s backend (%s): the core uses the "
                "platform's services only" % (here, backend_of(target), header))
    return None


def check_angled(path, header):
    """The finding for `#include <header>` in path, or None."""
    if layer_of(path) == "platform":
        return None
    if header not in STANDARD_HEADERS:
        return "%s includes <%s>: the core includes no OS or outside header" % (layer_of(path), header)
    if header in OS_WORK_HEADERS:
        return ("%s includes <%s>: file, console and thread work are platform services"
                % (layer_of(path), header))
    return None


def check_tool_quoted(root, path, header):
    """The finding for `#include "header"` in a file under tools/, or None when it keeps the rules."""
    if header.startswith(TOOL_HEADERS_PREFIX):
        return None
    folder = os.path.dirname(path)
    beside = os.path.normpath(os.path.join(folder, header)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        if beside.startswith("src/"):
            return "includes %s, a header of the engine, by a path that climbs out of tools/" % header
        return check_tool_common(path, header, beside)
    tool = "/".join(path.split("/")[:2])
    if os.path.isfile(os.path.join(root, tool, header)):
        return check_tool_common(path, header, tool + "/" + os.path.normpath(header).replace(os.sep, "/"))
    if os.path.isfile(os.path.join(root, "include", header)):
        return None
    if not os.path.isfile(os.path.join(root, "src", header)):
        return "includes %s, which is neither beside it nor in its tool, include/ or src/" % header
    target = "src/" + header
    if not path.startswith(TOOL_SUPPORT_SOURCES):
        who = "a header of the support library" if path.startswith(TOOL_SUPPORT) else tool
        return ("%s includes a header of the engine (%s): a tool uses the C API and the support "
                "library's headers only" % (who, header))
    layer = layer_of(target)
    if layer not in TOOL_SUPPORT_LAYERS:
        return "the support library includes %s (%s): it takes from the layers below the frame only" % (layer, header)
    if backend_of(target) and target != TOOL_ACCESS:
        return ("the support library includes a private header of the %s backend (%s): it reaches "
                "the machine through %s only" % (backend_of(target), header, TOOL_ACCESS[len("src/"):]))
    return None


def check_tool_common(path, header, target):
    """The finding for a file of qorsetup's common/ folder that includes the tool's file target, or None."""
    if not path.startswith(TOOL_COMMON) or target.startswith(TOOL_COMMON_MAY_INCLUDE):
        return None
    return ("%s includes %s (%s): common/ lies below the tool's other folders"
            % (TOOL_COMMON.rstrip("/"), target, header))


def read_exceptions(list_path):
    """The listed exceptions as {"file -> header": line number}, and the findings of the list itself."""
    exceptions, findings = {}, []
    if not os.path.isfile(list_path):
        return exceptions, findings
    with open(list_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [p.strip() for p in line.split("->")]
            if len(parts) != 2 or not parts[0] or not parts[1]:
                findings.append("%s:%d: not of the form 'file -> included header'" % (list_path, number))
                continue
            key = "%s -> %s" % tuple(parts)
            if key in exceptions:
                findings.append("%s:%d: listed twice (first on line %d)" % (list_path, number, exceptions[key]))
            exceptions[key] = number
    return exceptions, findings


def source_files(root, top="src"):
    """Every source file under root/top, as paths relative to root, in a stable order."""
    found = []
    for folder, dirs, files in os.walk(os.path.join(root, top)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def check_source_lists(root, files):
    """Findings for .cpp files that the CMakeLists.txt of their layer's folder does not name."""
    findings, lists = [], {}
    for path in files:
        if not path.endswith(".cpp"):
            continue
        layer = layer_of(path)
        list_path = "src/%s/CMakeLists.txt" % layer
        if list_path not in lists:
            try:
                with open(os.path.join(root, list_path), encoding="utf-8") as f:
                    lists[list_path] = f.read()
            except OSError:
                lists[list_path] = None
        text = lists[list_path]
        relative = path[len("src/%s/" % layer):]
        if text is None:
            findings.append("%s: its folder has no %s with its source list" % (path, list_path))
        elif not re.search(r"(^|[\s/(])%s($|[\s)])" % re.escape(relative), text, re.M):
            findings.append("%s: not in the source list of %s" % (path, list_path))
    return findings


LAYER_CALL = re.compile(r"qor_layer\(\s*([A-Za-z0-9_]+)([^)]*)\)")
# Targets a layer may use beside the layers: the public C API's include root.
NON_LAYER_TARGETS = {"qorapi"}


def check_declared_dependencies(root):
    """Findings for a layer target whose CMakeLists.txt declares a dependency on a layer not below it."""
    findings = []
    for layer in sorted(RANK):
        list_path = "src/%s/CMakeLists.txt" % layer
        try:
            with open(os.path.join(root, list_path), encoding="utf-8") as f:
                text = f.read()
        except OSError:
            continue
        for match in LAYER_CALL.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            if match.group(1) != "qor" + layer:
                findings.append("%s:%d: declares %s, not qor%s, as the layer of src/%s/"
                                % (list_path, number, match.group(1), layer, layer))
                continue
            for dependency in match.group(2).split():
                there = dependency[len("qor"):] if dependency.startswith("qor") else ""
                if dependency in NON_LAYER_TARGETS:
                    continue
                if there not in RANK:
                    findings.append("%s:%d: qor%s depends on %s, which is no layer"
                                    % (list_path, number, layer, dependency))
                elif RANK[there] >= RANK[layer]:
                    side = "beside" if RANK[there] == RANK[layer] else "above"
                    findings.append("%s:%d: qor%s depends on %s, which is %s it"
                                    % (list_path, number, layer, dependency, side))
    return findings


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    list_path = os.path.join(here, "layering-exceptions.txt")
    if len(argv) >= 2 and argv[0] == "--exceptions":
        list_path, argv = os.path.abspath(argv[1]), argv[2:]
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    root = os.path.abspath(argv[0] if argv else os.path.join(here, ".."))
    exceptions, findings = read_exceptions(list_path)
    seen = set()
    files = source_files(root)
    for path in files + source_files(root, "tools"):
        in_tools = path.startswith("tools/")
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, header = match.group(1) == '"', match.group(2).strip()
                if in_tools:
                    finding = check_tool_quoted(root, path, header) if quoted else None
                else:
                    finding = check_quoted(root, path, header) if quoted else check_angled(path, header)
                if finding is None:
                    continue
                key = "%s -> %s" % (path, header if quoted else "<%s>" % header)
                if key in exceptions:
                    seen.add(key)
                    continue
                findings.append("%s:%d: %s" % (path, number, finding))
    for key, number in sorted(exceptions.items(), key=lambda item: item[1]):
        if key not in seen:
            findings.append("%s:%d: '%s' no longer occurs (the include is gone or keeps the layers now): remove it from the list"
                            % (os.path.relpath(list_path, root), number, key))
    findings += check_source_lists(root, files)
    findings += check_declared_dependencies(root)
    for finding in findings:
        print("layering: " + finding, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
