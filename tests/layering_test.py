#!/usr/bin/env python3
"""The layers of the code, as its includes show them.

- A program's code (cli/, converter/, command_line/, ui/, bench/) includes of
  database/ only the face (database/*.h) and base/.
- Inside database/, a wing includes only itself and the wings below it:
  base/ nothing above it; text/ base/ and the design's database.h, which the
  text wing builds; compiled/ base/ and text/.
- No two concepts (a header and its source) of database/, converter/, cli/ or
  command_line/ include each other, directly or around a loop.

Usage: layering_test.py SOURCE_DIR
"""
import os
import re
import sys

INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
PROGRAMS = ('cli', 'converter', 'command_line', 'ui', 'bench')
LOOPS_IN = ('database', 'converter', 'cli', 'command_line')
RANK = {'base': 0, 'text': 1, 'compiled': 2, 'face': 3}


def sources(root):
    for top in sorted(set(PROGRAMS + LOOPS_IN)):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(('.h', '.cpp')):
                    yield os.path.relpath(os.path.join(folder, name), root)


def layer(path):
    """The wing of a file of database/, or the face."""
    if path in ('database/database.h', 'database/database.cpp'):
        return 'text'
    parts = path.split('/')
    return parts[1] if len(parts) > 2 and parts[1] in RANK else 'face'


def included(root, path):
    """The project's files `path` includes, as paths from the root."""
    with open(os.path.join(root, path), errors='replace') as f:
        names = INCLUDE.findall(f.read())
    for name in names:
        for candidate in (name, os.path.join(os.path.dirname(path), name)):
            if os.path.exists(os.path.join(root, candidate)):
                yield os.path.normpath(candidate)
                break


def wrong_layers(root):
    for path in sources(root):
        for target in included(root, path):
            if not target.startswith('database/'):
                continue
            if path.startswith('database/'):
                if RANK[layer(target)] > RANK[layer(path)]:
                    yield f'{path} includes {target}, of a wing above its own'
            elif layer(target) in ('text', 'compiled') and target != 'database/database.h':
                yield f'{path} includes {target}: a program reaches the database through its face and base/'


def loops(root):
    concept = lambda path: os.path.splitext(path)[0]
    graph = {}
    for path in sources(root):
        if path.split('/')[0] in LOOPS_IN:
            for target in included(root, path):
                if target.split('/')[0] in LOOPS_IN and concept(target) != concept(path):
                    graph.setdefault(concept(path), set()).add(concept(target))
    # Tarjan's strongly connected components: each of more than one concept is a loop.
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    for component in found:
        yield 'these include each other around a loop: ' + ', '.join(component)


def main():
    root = sys.argv[1]
    problems = list(wrong_layers(root)) + list(loops(root))
    for problem in problems:
        print('FAIL', problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
