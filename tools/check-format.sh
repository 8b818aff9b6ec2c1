#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the tree is not as clang-format
# (the project's .clang-format) would write it.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}"; then
    echo "check-format: run clang-format -i on the files above" >&2
    exit 1
fi
