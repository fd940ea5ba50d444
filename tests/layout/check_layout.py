#!/usr/bin/env python3
"""Checks that dependencies point one way.

Every folder library (cmake: corvane_folder_library) is listed in layout.txt
with the libraries it links. The code of a folder (its tests aside) may
include headers of its own folder and of the folder libraries it links,
directly or through them, and nothing else of the project's folder
libraries; and no folder libraries link one another in a circle.

    check_layout.py SOURCE_DIR LAYOUT_TXT
"""
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')
SOURCES = ('.cpp', '.c', '.h', '.inc')


def read_layout(path, root):
    libraries = {}
    for line in open(path, encoding='utf-8'):
        line = line.strip()
        if not line:
            continue
        name, folder, links = line.split('|')
        libraries[name] = (os.path.relpath(folder, root), [l for l in links.split(',') if l])
    return libraries


def closure(name, libraries, seen=None):
    seen = set() if seen is None else seen
    for link in libraries[name][1]:
        if link in libraries and link not in seen:
            seen.add(link)
            closure(link, libraries, seen)
    return seen


def circles(libraries):
    found, state = [], {}

    def visit(name, path):
        state[name] = 'open'
        for link in libraries[name][1]:
            if link not in libraries:
                continue
            if state.get(link) == 'open':
                found.append(path[path.index(link):] + [link])
            elif link not in state:
                visit(link, path + [link])
        state[name] = 'done'

    for name in sorted(libraries):
        if name not in state:
            visit(name, [name])
    return found


def main(root, layout):
    libraries = read_layout(layout, root)
    owner_of = {folder: name for name, (folder, _) in libraries.items()}

    def owner(path):
        folder = os.path.dirname(path)
        while folder:
            if folder in owner_of:
                return owner_of[folder]
            folder = os.path.dirname(folder)
        return None

    errors = ['library circle: ' + ' -> '.join(c) for c in circles(libraries)]
    for name, (folder, _) in sorted(libraries.items()):
        allowed = closure(name, libraries) | {name}
        for base, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = [d for d in dirs if d != 'tests']
            for file in sorted(files):
                path = os.path.relpath(os.path.join(base, file), root)
                if not file.endswith(SOURCES) or owner(path) != name:
                    continue
                for number, line in enumerate(open(os.path.join(root, path), encoding='utf-8'), 1):
                    match = INCLUDE.match(line)
                    target = match and owner(match.group(1))
                    if target and target not in allowed:
                        errors.append('%s:%d includes %s of %s, which %s does not link'
                                      % (path, number, match.group(1), target, name))
    for error in errors:
        print(error)
    print('%d folder libraries, %d problems' % (len(libraries), len(errors)))
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
