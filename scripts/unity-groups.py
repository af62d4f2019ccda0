#!/usr/bin/env python3
"""Sorts the C++ files of each target into the batches of its unity build.

   unity-groups.py BATCH_SIZE LIST

LIST holds one line "TARGET FILE" for each C++ file of each target. Prints one line
"TARGET GROUP FILE" for each file that joins a batch; a file left unprinted is compiled alone.
The files of a batch share one unit, so their anonymous namespaces, file-level statics, types,
constants and macros meet: no two files of a batch define at namespace level the same name
(whatever its kind or signature; an alias or using-declaration may stand alike in several), and a
file whose first lines hold the marker line "// tvx: own unit" joins none. Names are found by a
light reading of the text (scopes by braces, strings and comments skipped), which errs towards
keeping files apart.

A using-directive at namespace level reaches every later file of its batch, so the files of a
batch have one set of them. Files are taken in the order given, each into the first batch of its
set of directives that has room and none of its names, else into a new batch.
"""
import functools
import re
import sys

_PREFIX = r'^\s*(?:template\s*<[^>]*>\s*)?(?:(?:static|inline|constexpr|const|thread_local|extern|unsigned)\s+|\[\[\w+\]\]\s+)*'
_PATTERNS = [
    re.compile(_PREFIX + r'[A-Za-z_][\w:]*(?:<.*>)?[\s*&]+(\w+)\s*\('),  # functions
    re.compile(_PREFIX + r'(?:struct|class|enum\s+class|enum|union)\s+(\w+)\s*(?:[:{;]|final|$)'),  # types
    re.compile(_PREFIX + r'[\w:<>,\s*&]+?\s+\**(\w+)(?:\[\w*\])*\s*(?:=|\{|;)'),  # variables
    re.compile(r'^\s*#\s*define\s+(\w+)'),  # macros
]
# Aliases and using-declarations may stand alike in several files of a unit: they clash only
# with another meaning of their name.
_ALIAS = re.compile(r'^\s*using\s+(\w+)\s*=\s*(.*?)\s*;\s*$')
_ALIAS_START = re.compile(r'^\s*using\s+(\w+)\s*=')
_USING = re.compile(r'^\s*using\s+(?:typename\s+)?([\w:]*::(\w+))\s*;')
_NOT_NAMES = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'operator', 'namespace', 'main',
              'TEST', 'TEST_F', 'TEST_P', 'TYPED_TEST', 'INSTANTIATE_TEST_SUITE_P'}
# Namespace openings and aliases name nothing a batch could meet twice.
_SKIP = re.compile(r'^\s*(?:inline\s+)?namespace\b')
_DIRECTIVE = re.compile(r'^\s*using\s+namespace\s+([\w:]+)\s*;')
_MARKER = re.compile(r'^// tvx: own unit\s*$')


def _code(line):
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    return line.split('//', 1)[0]


def _add(names, name, meaning):
    if name in names and names[name] != meaning:
        meaning = None
    names[name] = meaning


def meet(names, others):
    """Whether two sets of names clash: a name in both, unless both give it one meaning."""
    return any(name in others and (meaning is None or others[name] != meaning)
               for name, meaning in names.items())


# A file several targets share is read once.
@functools.lru_cache(maxsize=None)
def file_names(path):
    """The names the file defines at namespace level, each with what it stands for where it may
    be repeated alike (None where it may not), and the namespaces its using-directives name
    there; None for both when the file asks for a unit of its own."""
    names = {}
    directives = set()
    scopes = []  # True for a namespace's braces
    in_comment = False
    raw_end = None  # the closing of a raw string literal that runs over lines
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, raw in enumerate(f):
            if number < 20 and _MARKER.match(raw):
                return None, None
            line = raw
            if raw_end is not None:
                if raw_end not in line:
                    continue
                line = '""' + line.split(raw_end, 1)[1]
                raw_end = None
            # Raw string literals: closed on the line, or open until a later one.
            line = re.sub(r'R"([^(\s]*)\((?:.|\n)*?\)\1"', '""', line)
            m = re.search(r'R"([^(\s]*)\(', line)
            if m:
                raw_end = ')' + m.group(1) + '"'
                line = line[:m.start()] + '""'
            if in_comment:
                if '*/' not in line:
                    continue
                line = line.split('*/', 1)[1]
                in_comment = False
            line = re.sub(r'/\*.*?\*/', '', line)
            if '/*' in line:
                line, in_comment = line.split('/*', 1)[0], True
            code = _code(line)
            directive = _DIRECTIVE.match(code)
            if all(scopes) and directive:
                directives.add(directive.group(1).lstrip(':'))
            elif all(scopes) and not _SKIP.match(code):
                alias, using = _ALIAS.match(code), _USING.match(code)
                if alias:
                    _add(names, alias.group(1), '= ' + re.sub(r'\s+', ' ', alias.group(2)))
                elif using:
                    _add(names, using.group(2), using.group(1).lstrip(':'))
                elif _ALIAS_START.match(code):  # an alias over several lines
                    _add(names, _ALIAS_START.match(code).group(1), None)
                else:
                    for pattern in _PATTERNS:
                        m = pattern.match(code)
                        if m and m.group(1) not in _NOT_NAMES:
                            _add(names, m.group(1), None)
                            break
            before = ''
            for ch in code:
                if ch == '{':
                    scopes.append(re.match(r'^\s*(?:inline\s+)?namespace\b[\w:\s]*$', before) is not None)
                    before = ''
                elif ch == '}':
                    if scopes:
                        scopes.pop()
                    before = ''
                else:
                    before += ch
    return names, frozenset(directives)


def batches_of(size, paths):
    batches = []  # [directives, names, files]
    for path in paths:
        names, directives = file_names(path)
        if names is None:
            continue
        for batch in batches:
            if batch[0] == directives and len(batch[2]) < size and not meet(names, batch[1]):
                break
        else:
            batch = [directives, {}, []]
            batches.append(batch)
        for name, meaning in names.items():
            _add(batch[1], name, meaning)
        batch[2].append(path)
    return [files for _, _, files in batches if len(files) > 1]


def main(args):
    size = int(args[0])
    targets = {}
    with open(args[1], encoding='utf-8') as f:
        for line in f:
            target, _, path = line.rstrip('\n').partition(' ')
            if path:
                targets.setdefault(target, []).append(path)
    for target, paths in targets.items():
        for number, files in enumerate(batches_of(size, paths)):
            for path in files:
                # A file that two targets of one folder share has one group for both, so
                # group names are the target's own: for the other target the group is then a
                # part of a batch found sound.
                print(f'{target} {target}_{number} {path}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
