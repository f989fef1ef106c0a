# What the scripts share (sourced, never run): the checks of their command lines, where each value is
# taken in one defined form and the usage is the script's own head comment; and whether a process
# they started still runs.

# The comment at the head of script $1, from its second line to `set -euo`, on standard output.
show_usage() {
    sed -n '2,/^set -euo/p' "$1" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
}

# Whether $1 is an IPv4 address of the loopback network 127.0.0.0/8 in dotted decimal: four numbers
# from 0 to 255 without leading zeros, as printer-sim reads an address.
is_loopback_address() {
    local number='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])'
    [[ $1 =~ ^127(\.$number){3}$ ]]
}

# Whether $1 is a version text in the printer's form NAME-X.Y.Z-BUILD (e.g. server-1.9.9-1): a name of
# letters, digits and "_", three numbers without leading zeros, and a build number.
is_printer_version() {
    local number='(0|[1-9][0-9]{0,8})'
    [[ $1 =~ ^[A-Za-z0-9_]*-$number\.$number\.$number-[0-9]{1,9}$ ]]
}

# The arguments as a shell would read them back, each quoted where needed (an empty one as ''), so
# that a refusal shows an empty argument as plainly as any other.
quoted_arguments() {
    local text
    printf -v text '%q ' "$@"
    echo "${text% }"
}

# take_no_arguments SCRIPT NAME HINT "$@": for a script that takes no arguments. --help (or -h) alone
# shows the usage at the head of SCRIPT and exits 0; any other argument, an empty one as much as an
# extra one after --help, is refused with exit status 2 by NAME, followed by the HINT line.
take_no_arguments() {
    local script=$1 name=$2 hint=$3
    shift 3
    if [ $# -eq 1 ] && { [ "$1" = -h ] || [ "$1" = --help ]; }; then
        show_usage "$script"
        exit 0
    elif [ $# -gt 0 ]; then
        echo "$name: it takes no arguments, not $(quoted_arguments "$@")" >&2
        echo "$hint" >&2
        exit 2
    fi
}

# Whether a process runs (an exited child that its parent has not waited for yet is a zombie).
still_running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ -n "$stat" ] && [[ ${stat%% *} != [ZX] ]]
}
