#!/usr/bin/env bash
# oorexx_suite.sh PREFIX BUILD_DIR PYTHON PYTEST-ARGUMENT ...: tests of the Rexx suite (the
# files or folder named among pytest's arguments) run through the rexx of the ooRexx at PREFIX
# (scripts/oorexx builds one) against the library in BUILD_DIR. Every rexx starts ooRexx's rxapi daemon unless one serves its socket, and leaves it
# running: the run has a TMPDIR of its own, where the daemon keeps its socket, and stops the
# daemon that served it, by pid, when it ends.
set -euo pipefail
prefix=$1 build=$2 python=$3
shift 3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-oorexx.XXXXXX")
stop_rxapi() {
    local pid
    for pid in $(pgrep -x rxapi || true); do
        if tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -q "^TMPDIR=$tmp"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$tmp"
}
trap stop_rxapi EXIT
export TMPDIR=$tmp
unset XDG_RUNTIME_DIR
QUILLMARK_INTERPRETER=oorexx QUILLMARK_OOREXX=$prefix QUILLMARK_BUILD_DIR=$build \
    "$python" -m pytest -q -p no:cacheprovider "$@"
