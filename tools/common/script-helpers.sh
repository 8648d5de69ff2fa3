# Sourced by the tool scripts (vxdump-record, tools/bench/run-bench).
#   windows_path PATH      the path on Wine's Z: drive; an empty one, or one with a drive letter,
#                          stays as it is
#   module_preset FILE     the build preset whose programs can load the module file: x86 or default
#   preset_folder PRESET   that preset's build folder: build-x86 or build
# A process loads only modules of its own side, so a 32-bit VXDump.ax (machine 0x14C in its PE
# header) needs the programs of the x86 preset; anything else, a 64-bit module or a file that is
# missing or is no module, goes to the default preset, whose program reports what it cannot load.
windows_path() {
    case "$1" in
        "" | [A-Za-z]:*) printf '%s' "$1" ;; # a program refuses an empty name itself
        *) local path; path="$(realpath -m -- "$1")"; printf 'Z:%s' "${path//\//\\}" ;;
    esac
}

module_preset() {
    local offset machine
    offset=$(od -An -tu4 -j60 -N4 -- "$1" 2>/dev/null | tr -d ' ') || true
    if [ -n "$offset" ]; then
        machine=$(od -An -tx2 -j$((offset + 4)) -N2 -- "$1" 2>/dev/null | tr -d ' ') || true
    fi
    if [ "${machine:-}" = 014c ]; then echo x86; else echo default; fi
}

preset_folder() {
    if [ "$1" = x86 ]; then echo build-x86; else echo build; fi
}
