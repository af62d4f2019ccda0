#!/usr/bin/env python3
"""Guards of the meeting points, read from what the compiler emitted.

Each rule names functions (of the system library, the C++ library, SQLite, Qt or this project's
own layers) that only its meeting points may call. The guard reads every object file of the
built libraries and programs (tests, fuzz targets and test helpers left out), finds each call of,
or reference to, a guarded function in the relocations of the machine code, and names the
function the compiler emitted it in. A reference in a function that the rule's allow-list does
not name fails the check, whatever the source spelled (a blank before the parenthesis, a
qualified name, a macro, a call through a wrapper that was inlined): what counts is the
reference that the object file holds.

An allow-list entry names a function (qualified, without its parameters; a lambda or a local
class counts as part of the function it is written in) and why calling the guarded function
there is safe. An entry that matches no reference any more fails too, so each list stays exact.

Usage:
  symbol-guard.py BUILD_DIR               check every object of a configured and built tree
  symbol-guard.py --object OBJ --as PATH [--object OBJ --as PATH]...
                                          check objects as if compiled from each PATH (a source
                                          path relative to the source root); used by its test
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# --- the rules --------------------------------------------------------------------------------

SYSTEM_WAITS = [
    "waitpid", "wait", "wait3", "wait4", "waitid", "poll", "ppoll", "select", "pselect",
    "epoll_wait", "epoll_pwait", "nanosleep", "clock_nanosleep", "usleep", "sleep", "flock", "lockf",
    "sigwait", "sigwaitinfo", "sigtimedwait", "sigsuspend", "pause", "pthread_join",
    "pthread_cond_wait", "pthread_cond_timedwait", "pthread_cond_clockwait", "sem_wait",
    "sem_timedwait", "sem_clockwait", "sqlite3_busy_timeout", "sqlite3_busy_handler",
    "std::thread::join", "std::condition_variable::wait", "std::this_thread::__sleep_for",
    "std::__atomic_futex_unsigned_base::_M_futex_wait_until",
    "std::__atomic_futex_unsigned_base::_M_futex_wait_until_steady",
]
LAYER_WAITS = [
    "WaitForSingleObject", "WaitForMultipleObjects", "MsgWaitForMultipleObjects", "Sleep", "SleepEx",
    "rtl::TThread::WaitFor", "rtl::WaitWhileSynchronizing", "rtl::CheckSynchronize",
    "vcl::TMessageLoop::ProcessMessages", "vcl::TMessageLoop::HandleMessage",
]

RULES = [
    {
        "name": "attributes",
        "what": "a mode, owner, size or time changed by path",
        "fix": "go through SetFileAttributesA (it detaches a file with other names) or change it on a "
               "descriptor the writers opened",
        "scope": ["engine/", "platform/", "outside/", "tools/", "imaging/"],
        "symbols": ["chmod", "fchmodat", "lchmod", "chown", "lchown", "fchownat", "utime", "utimes", "lutimes",
                    "futimesat", "utimensat", "truncate", "truncate64", "std::filesystem::permissions",
                    "std::filesystem::resize_file"],
        # the setting forms of last_write_time take a time point; the reading forms do not
        "signatures": [("std::filesystem::last_write_time", "time_point")],
        "allowed": [
            ('SetFileAttributesA',
             'the meeting point itself: it detaches a file with other names first, and puts the mode back when the machine database cannot take the attributes'),
            ('tarvex::undo::HandOver',
             'the time of the backup copy the undo has just made under a name of its own'),
            ('tarvex::undo::TakeAttributes',
             'the time of the backup copy the undo has just made under a name of its own'),
            ('tarvex::undo::BackupReplacedFile',
             'the time of the backup copy the undo has just made under a name of its own'),
            ('tarvex::(anonymous namespace)::RunLightModeSetupStatement',
             'the light-mode program copy this run wrote itself into its own support folder'),
            ('tarvex::(anonymous namespace)::WriteResource',
             'a resource file the engine wrote itself into its own support folder'),
        ],
    },
    {
        "name": "waits",
        "what": "a wait that does not hear the run's cancel",
        "fix": "wait through the cancellable wait (WaitForExitCode, PauseUnlessCancelled, the worker wait) or a "
               "bounded wait that asks the cancel",
        # every process a setup run is: the engine, the layer and outside libraries it loads, the tools
        "scope": ["engine/", "platform/", "outside/", "tools/"],
        "symbols": SYSTEM_WAITS,
        "allowed": [
            ('WaitForSingleObject',
             "the layer's wait on a handle: a bounded step that callers repeat between questions to the run's cancel"),
            ('Sleep',
             "the layer's sleep: the engine calls it only through PauseUnlessCancelled's short slices"),
            ('win32::FinishGroupEnds',
             'the end of the process: waits a bounded time for the process groups it ended'),
            ('(anonymous namespace)::WatchGroupEnds',
             'a thread of the process layer that waits for work, woken at every change'),
            ('(anonymous namespace)::StartReaper',
             "the reaper thread of one child: waits for that child's end and nothing else"),
            ('(anonymous namespace)::activate',
             "a COM local server's start: polls 20 ms at a time, bounded by its start time-out"),
            ('(anonymous namespace)::read_all',
             "a COM local server's answer: bounded by the call's time-out"),
            ('machine::WaitUntil',
             'the meeting point of the layer\'s waits: short sleeps between questions to machine::WaitGivesUp, which gives up at the run\'s cancel (in a rollback, a bounded time after it)'),
            ('(anonymous namespace)::Spawn',
             'the spawner thread\'s answer for one fork and exec, which it gives at once'),
            ('(anonymous namespace)::SpawnTied',
             'the end of a child whose exec failed, which has ended already'),
            ('(anonymous namespace)::RunOnSpawner',
             'the spawner thread: waits for the next start it is asked for, woken by each'),
            ('machine::Database::Database',
             'opening the machine database: its busy handler asks machine::WaitGivesUp at every slice (30 s at most), and 50 tries of 20 ms switch its journal'),
            ('machine::FileUpdateLock::FileUpdateLock',
             'the folder update lock: LOCK_NB tries between machine::WaitUntil\'s questions'),
            ('machine::MakeFileBeside',
             'LOCK_NB: locks the file it makes so that no sweep takes it, never waits'),
            ('machine::(anonymous namespace)::SweepFolderOnce',
             'LOCK_NB: a file another writer holds is left, never waited for'),
            ('machine::(anonymous namespace)::NameAndReplace',
             'LOCK_NB: locks the file it makes so that no sweep takes it, never waits'),
            ('msi::ProbePackage',
             "the installer stand-in's probe: a child that reads one package and ends"),
            ('rtl::TThread::WaitFor',
             "the thread class's own wait: the engine calls it only where the thread has ended or ends at the cancel"),
            ('rtl::TThread::~TThread',
             "a thread object's end joins its thread, which has ended or ends at the cancel"),
            ('rtl::TThread::Synchronize',
             "a worker's call handed to the main thread: the main thread's loop runs it, or the cancel tail releases it"),
            ('rtl::(anonymous namespace)::RunCalls',
             "the main thread's run of the synchronized calls, bounded by its slice"),
            ('vcl::TMessageLoop::HandleMessage',
             "the message loop's wait for the next message: every signal and cancel posts one"),
            ('tarvex::TDispatcher::Prologue',
             'LOCK_NB: a support folder in use by another run is left, never waited for'),
            ('tarvex::TakeMachineForChanges',
             "the wait for another setup's hold: LOCK_NB, asking the run's cancel every 20 ms"),
            ('main',
             "tvxmachine: LOCK_NB on the machine folder; the OCR application stand-in's 'hang' fault, which its tests end"),
        ],
    },
    {
        "name": "engine waits",
        "what": "a wait of the engine outside the cancellable wait",
        "fix": "wait through WaitForExitCode, PauseUnlessCancelled or the worker wait",
        "scope": ["engine/"],
        "symbols": LAYER_WAITS,
        "allowed": [
            ('tarvex::sys::WaitForExitCode',
             "the cancellable wait for a program: 100 ms steps between questions to the run's cancel"),
            ('tarvex::sys::PauseUnlessCancelled',
             "the cancellable pause: 50 ms slices between questions to the run's cancel"),
            ('tarvex::sys::KillProcessRemote',
             'the end of a process the engine itself ended, bounded by kKillWaitMs'),
            ('tarvex::RunWorkerWait',
             'the worker has set its done flag (or the cancel tail ended it); only its last return is left'),
            ('tarvex::WaitForWorkerStep',
             "the worker wait: the message loop and the synchronized calls between questions to the run's cancel"),
            ('tarvex::(anonymous namespace)::RouteSynchronizeThroughLoop',
             'runs the waiting synchronized calls from the message loop without waiting'),
            ('tarvex::FinishNativeWorkUnderWay',
             "the display's loss lets the native action under way end (a rollback runs whole)"),
            ('tarvex::sys::(anonymous namespace)::RunGameUX',
             "a call into the games library's helper, which returns at once"),
            ('tarvex::FinishLightModeRuns',
             "at the engine's end: bounded by the time given to all light-mode runs together"),
            ('tarvex::PumpMessagesIfDue',
             'runs the messages already posted, without waiting'),
            ('tarvex::FindLoopPartner',
             'runs the messages already posted, without waiting'),
            ('tarvex::AutoMemoScrollBars',
             "runs the messages already posted (a memo's layout), without waiting"),
            ('tarvex::(anonymous namespace)::BringForward',
             'runs the messages already posted, without waiting'),
            ('tarvex::(anonymous namespace)::DisplayStep',
             'runs the messages already posted (a progress step shown), without waiting'),
            ('tarvex::(anonymous namespace)::HideForm',
             'runs the messages already posted (a form hidden), without waiting'),
            ('tarvex::LoadPoolDialog',
             'runs the messages already posted (a page made), without waiting'),
            ('tarvex::ShowDeferredDialog',
             'runs the messages already posted, without waiting'),
            ('tarvex::ShowPoolDialog',
             "the page wait of the dialog pool: asks the run's cancel and the window's end at every turn"),
            ('tarvex::TCompiledDialog::ShowModal',
             "a box's wait: asks the run's cancel and the window's end at every turn"),
        ],
    },
    {
        "name": "walk holds",
        "what": "folders held open (a WalkScope) where no list says that nothing waits while they are held",
        "fix": "hold folders only around steps that end the scope (WalkScope::End) or release the folders "
               "(machine::ReleaseWalks) before a prompt, a pause or a program, and list the function",
        "scope": ["engine/", "platform/", "outside/", "tools/", "imaging/"],
        "symbols": ["machine::WalkScope::WalkScope"],
        "allowed": [
            ('DeleteFileA',
             "one deletion: the folder's look and the removal through it, nothing between that waits"),
            ('(anonymous namespace)::CopyWithProgress',
             "one copy: the new file made in the folder walked to; its progress calls only report"),
            ('tarvex::(anonymous namespace)::PayloadFileStep',
             "one payload file: ends its scope before the overwrite question, a folder to make, and any "
             "retry or fallback of the copy"),
            ('tarvex::InstallFilesAction',
             "the files of one action: each step's prompts and retries release the folders held "
             "(TActionRun::Step, the prompts), and a registration's program is preceded by ReleaseWalks"),
            ('tarvex::ProcessNativeLogs',
             "the files one undo takes away: every entry of another kind releases the folders first, and a "
             "failing step releases them before its prompt or pause (TActionRun::Step)"),
        ],
    },
    {
        "name": "files beside",
        "what": "a temporary file made outside MakeFileBeside",
        "fix": "make the file through machine::MakeFileBeside",
        "scope": ["engine/", "platform/", "outside/", "tools/", "imaging/"],
        "symbols": ["mkstemp", "mkstemp64", "mkstemps", "mkstemps64", "mkostemp", "mkostemp64", "mkostemps",
                    "mkostemps64", "tmpfile", "tmpfile64", "tmpnam", "tempnam", "mktemp"],
        "allowed": [
            ('machine::MakeFileBeside',
             'the meeting point itself'),
        ],
    },
    {
        "name": "image files",
        "what": "a file of the codec opened outside open_host_file",
        "fix": "open it through open_image_file or open_host_file (an update open also goes through "
               "directories_stand_alone and tiff_edit_undo)",
        "scope": ["imaging/codec/", "imaging/tiffjpeg/"],
        "symbols": ["fopen", "fopen64", "freopen", "freopen64", "fdopen", "open", "open64", "openat", "openat64",
                    "creat", "creat64", "TIFFOpen", "TIFFFdOpen", "TIFFClientOpen", "win32::CrtOpenHost"],
        "allowed": [
            ('codrel::open_host_file',
             'the meeting point itself'),
            ('qxTiffJpegSave',
             "the JPEG-in-TIFF writer's own new file, opened by the codec's writer road"),
            ('tifjar::(anonymous namespace)::load_page',
             'reads a page of a file (read-only open)'),
        ],
    },
    {
        "name": "freeing",
        "what": "a BSTR, VARIANT or SAFEARRAY of the engine freed where no list says whose it is",
        "fix": "free only what this function made or was handed as its own, and list it",
        # the imaging components and the layer are guarded by the freeing-roads test of platform/com
        "scope": ["engine/", "tools/"],
        "symbols": ["SysFreeString", "VariantClear", "SafeArrayDestroy", "SafeArrayDestroyData",
                    "SafeArrayDestroyDescriptor"],
        "allowed": [
            ('tarvex::(anonymous namespace)::PutProperty',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::TFlashFrame::PercentLoaded',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::TFlashFrame::Play',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::TFlashFrame::Stop',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::Call',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::GetText',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::TDispatch::Call',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::TDispatch::Object',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::TextOf',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::TryCall',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::(anonymous namespace)::TryObject',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::IisCreateSiteFolder',
             'the arguments and the result of its own calls (TVariant owns each)'),
            ('tarvex::sys::IisGetSiteIndex',
             'the arguments and the result of its own calls (TVariant owns each)'),
            ('tarvex::sys::IisGetSiteList',
             'the arguments and the result of its own calls (TVariant owns each)'),
            ('tarvex::sys::IisGetSiteState',
             'the arguments and the result of its own calls (TVariant owns each)'),
            ('tarvex::sys::PinShellItem',
             'a VARIANT this function filled or received from a call it made, cleared once when it is done with it'),
            ('tarvex::sys::RegisterTypeLibFile',
             'the help text the type library handed it, freed once'),
        ],
    },
]

# --- reading the build --------------------------------------------------------------------------

SKIP_PARTS = ("/tests/", "/fuzz/", "/testing/", "/bench/", "/examples/", "/demo/")


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def object_sources(build, obj):
    """The source files (relative to the source root) an object was compiled from."""
    unity = obj[:-2] if obj.endswith(".cxx.o") else None
    if unity and "/Unity/" in obj and os.path.exists(unity):
        with open(unity, encoding="utf-8", errors="replace") as f:
            return [m.group(1) for m in re.finditer(r'#include "([^"]+)"', f.read())]
    rel = os.path.relpath(obj, build)
    m = re.match(r"(.*?)/?CMakeFiles/[^/]+\.dir/(.*)\.o$", rel)
    if not m:
        return []
    return [os.path.join(m.group(1), m.group(2).replace("__/", "../"))]


def relative(source_root, path):
    path = os.path.normpath(path)
    if os.path.isabs(path):
        path = os.path.relpath(path, source_root)
    return path.replace(os.sep, "/")


def plain_name(function):
    """A demangled function without its parameters, clones and qualifiers."""
    function = re.sub(r" \[clone [^\]]*\]|\[abi:\w+\]", "", function).strip()
    depth = 0
    for i, c in enumerate(function):
        if c in "<":
            depth += 1
        elif c in ">":
            depth -= 1
        elif c == "(" and depth == 0 and not function.startswith("(anonymous namespace)", i):
            # "operator()" keeps its own parentheses
            if function.endswith("operator", 0, i):
                continue
            return function[:i]
    return function


def symbol_matches(rule, symbol):
    """Whether a demangled symbol is one the rule guards."""
    base = plain_name(symbol)
    base = re.sub(r"@.*$", "", base)
    if base in rule["symbols"]:
        return True
    for name, needle in rule.get("signatures", []):
        if base == name and needle in symbol:
            return True
    return False


def allowed_entry(rule, function):
    """The allow-list entry naming the function, or the function a lambda or local class of it
    was written in (a thread's body names its lambda inside the thread's own template)."""
    for entry in rule["allowed"]:
        if re.search(r"(^|[\s<(,])" + re.escape(entry[0]) + r"(\(|$)", plain_name(function)) or \
                re.search(r"(^|[\s<(,])" + re.escape(entry[0]) + r"\(", function):
            return entry
    return None


def references(obj):
    """(function, demangled symbol) for every relocation in the object's code: each relocation
    is put in the function symbol of its section that covers its offset."""
    out = run(["readelf", "-W", "-C", "-S", "-s", "-r", obj])
    sections = {}      # file offset of a relocation section -> index of the section it applies to
    functions = {}     # section index -> [(start, end, name)]
    refs, relocations = [], []
    target = None
    part = None
    for line in out.splitlines():
        if line.startswith("Section Headers:"):
            part = "sections"
            continue
        if line.startswith("Symbol table"):
            part = "symbols"
            continue
        m = re.match(r"^Relocation section '[^']*' at offset (0x[0-9a-f]+)", line)
        if m:
            part = "relocations"
            target = sections.get(int(m.group(1), 16))
            continue
        if part == "sections":
            m = re.match(r"^\s*\[\s*(\d+)\]\s+(.*)$", line)
            fields = m.group(2).split() if m else []
            # name, type, address, offset, size, entry size, [flags,] link, info, alignment
            if len(fields) >= 9 and fields[1] in ("RELA", "REL"):
                sections[int(fields[3], 16)] = int(fields[-2])
        elif part == "symbols":
            m = re.match(r"^\s*\d+:\s+([0-9a-f]+)\s+(0x[0-9a-f]+|\d+)\s+FUNC\s+\w+\s+\w+\s+(\d+)\s+(.*)$", line)
            if m:
                start = int(m.group(1), 16)
                size = int(m.group(2), 0)
                functions.setdefault(int(m.group(3)), []).append((start, start + max(size, 1), m.group(4)))
        elif part == "relocations" and target is not None:
            m = re.match(r"^([0-9a-f]+)\s+[0-9a-f]+\s+R_\S+\s+[0-9a-f]+\s+(.*?)(?:\s[-+]\s[0-9a-f]+)?$", line)
            if m:
                relocations.append((target, int(m.group(1), 16), m.group(2)))
    # readelf prints the relocations before the symbol table: place them once both are read
    for target, offset, symbol in relocations:
        for start, end, name in functions.get(target, []):
            if start <= offset < end:
                refs.append((name, symbol))
                break
    return refs


def undefined_of_all(objs):
    """The undefined symbols of each object, as the object names them (mangled), read by a few
    runs of nm: one run costs about a tenth of a second whatever it reads (most of it loading its
    own plug-ins), so one per object cost the guard most of its time."""
    found = {obj: [] for obj in objs}
    for i in range(0, len(objs), 200):
        chunk = objs[i:i + 200]
        for line in run(["nm", "-u", "-A"] + chunk).splitlines():
            # "OBJECT:    U SYMBOL"; an object's name holds no ": "
            name, sep, rest = line.partition(": ")
            if sep and name in found and rest.strip():
                found[name].append(rest.split()[-1])
    return found


def identifiers(rule):
    """The last identifier of each guarded name: a mangled name that holds none of them is no
    call of the rule's functions."""
    names = list(rule["symbols"]) + [n for n, _ in rule.get("signatures", [])]
    return {n.split("::")[-1] for n in names}


def may_call(rule, mangled):
    ids = identifiers(rule)
    for name in mangled:
        plain = name.split("@")[0]
        if plain in ids:
            return True
        if plain.startswith("_Z") and any(str(len(i)) + i in plain for i in ids):
            return True
    return False


def check_object(obj, sources, rules, mangled=None):
    """Failures and (rule, entry) uses for one object (`mangled`: its undefined symbols, when
    already read)."""
    in_scope = [r for r in rules if any(s.startswith(tuple(r["scope"])) for s in sources)]
    if not in_scope:
        return [], set()
    if mangled is None:
        mangled = undefined_of_all([obj])[obj]
    if not any(may_call(r, mangled) for r in in_scope):
        return [], set()
    failures, used = [], set()
    for function, symbol in references(obj):
        for rule in in_scope:
            if not symbol_matches(rule, symbol):
                continue
            entry = allowed_entry(rule, function)
            if entry:
                used.add((rule["name"], entry[0]))
                continue
            where = sources[0] if len(sources) == 1 else "one of " + ", ".join(sources)
            failures.append(f"symbol guard ({rule['name']}): {plain_name(function)} calls {plain_name(symbol)} "
                            f"({where}): {rule['what']}; {rule['fix']}, or list the function in "
                            f"scripts/symbol-guard.py with why it is safe")
    return sorted(set(failures)), used


def objects(build):
    """The object files the build makes now: ninja's list where there is one (an object left
    from a file since removed or renamed stays in the folder, but is no part of the build)."""
    if os.path.exists(os.path.join(build, "build.ninja")):
        listed = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True, text=True)
        if listed.returncode == 0:
            for line in listed.stdout.splitlines():
                name = line.split(": ", 1)[0]
                if name.endswith(".o") and os.path.exists(os.path.join(build, name)):
                    yield os.path.join(build, name)
            return
    for folder, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("Testing", "_deps")]
        for name in files:
            if name.endswith(".o") and "/CMakeFiles/" in folder + "/":
                yield os.path.join(folder, name)


def main(argv):
    source_root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if argv and argv[0] == "--object":
        pairs = argv
        if len(pairs) % 4 or any(pairs[i] != "--object" or pairs[i + 2] != "--as" for i in range(0, len(pairs), 4)):
            print(__doc__)
            return 2
        failures = []
        for i in range(0, len(pairs), 4):
            failures += check_object(pairs[i + 1], [pairs[i + 3]], RULES)[0]
        for f in failures:
            print(f)
        return 1 if failures else 0
    if len(argv) != 1:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[0])
    # the tree the build was configured from (a build may be read from another checkout)
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="replace") as f:
            m = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M)
            if m:
                source_root = m.group(1)
    work = []
    for obj in objects(build):
        sources = [relative(source_root, s) for s in object_sources(build, obj)]
        sources = [s for s in sources if not any(p in "/" + s for p in SKIP_PARTS)]
        if sources:
            work.append((obj, sources))
    if not work:
        print(f"symbol guard: no object files under {build}: build first")
        return 2
    failures, used = [], set()
    mangled = undefined_of_all([obj for obj, _ in work])
    with ThreadPoolExecutor(max_workers=4) as pool:
        for f, u in pool.map(lambda w: check_object(w[0], w[1], RULES, mangled[w[0]]), work):
            failures += f
            used |= u
    for rule in RULES:
        for entry in rule["allowed"]:
            if (rule["name"], entry[0]) not in used:
                failures.append(f"symbol guard ({rule['name']}): {entry[0]} is listed but calls none of the rule's "
                                f"functions any more: take it off the list")
    for f in sorted(set(failures)):
        print(f)
    if failures:
        print(f"symbol guard: {len(set(failures))} reference(s) outside their meeting points")
        return 1
    print(f"symbol guard: {len(work)} objects read, 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
