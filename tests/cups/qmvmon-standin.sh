#!/bin/sh
# Takes qmvmon's place in a sandbox queue until the real filter is built: it keeps the filter's
# contract (five arguments, job on standard input, never a file) and copies the job unchanged.
if [ $# -ne 5 ]; then
    echo "ERROR: QMVMON usage: qmvmon job-id user title copies options" >&2
    exit 1
fi
echo "DEBUG: QMVMON stand-in job $1 uri=$DEVICE_URI model=$PRINTER_MAKE_AND_MODEL" >&2
exec cat
