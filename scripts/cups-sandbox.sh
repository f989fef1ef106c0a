#!/usr/bin/env bash
# A private CUPS scheduler for tests and the demo; `cups-sandbox.sh --help` tells how it is used.
# The work is done by cups_sandbox.py beside this script (found through any links to it), where the
# signals, the folder's lock and the processes it starts are handled explicitly: this script hands
# over to it at once, with SIGINT and SIGQUIT held back, which Python would take for errors of its
# own while it starts (the program looks at them where it can stop).
set -euo pipefail
exec /usr/bin/env --block-signal=INT,QUIT /usr/bin/python3 -I -S \
    "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/cups_sandbox.py" "$@"
