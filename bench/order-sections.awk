# order-sections.awk: writes a GNU ld script that puts the input sections that a program's start-up
# touches, its code and its data, ahead of the others of their kind, so that start-up touches fewer
# pages. Every release's GNU ld takes such a script; none before binutils 2.43 takes an ordering
# file.
#
# Usage: awk -v entry=ADDRESS -f order-sections.awk MAP TRACE >SCRIPT
#   ADDRESS: the program's entry point, as readelf -h gives it
#   MAP: the map (-Wl,-Map) of the program's own link
#   TRACE: what valgrind --tool=lackey --trace-mem=yes logged of one run of that program: every
#          instruction run and every address read or written, in the order of the run
# Then link again with -Wl,-T,SCRIPT: the script only INSERTs into the linker's own.

# A hexadecimal number, with or without 0x: mawk, Debian's default awk, has no strtonum().
function hex(digits,    value, i) {
    digits = tolower(digits)
    sub(/^0x/, "", digits)
    value = 0
    for (i = 1; i <= length(digits); i++) {
        value = value * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
    }
    return value
}

# The script's pattern for an input file: an archive member, .../libc.a(printf.o), as
# *libc.a:printf.o, since the script is read from another folder than the one linked in.
function pattern(file,    member) {
    if (match(file, /\(([^()]*)\)$/)) {
        member = substr(file, RSTART + 1, RLENGTH - 2)
        file = substr(file, 1, RSTART - 1)
        sub(/.*\//, "", file)
        return "*" file ":" member
    }
    return file
}

# Only these output sections are ordered; what RELRO holds (.data.rel.ro, .got) stays as it is.
function record(address, size, file) {
    if ((output == ".text" || output == ".rodata" || output == ".data" || output == ".bss") &&
        hex(size) > 0) {
        count++
        starts[count] = hex(address)
        ends[count] = hex(address) + hex(size)
        kindOf[count] = output
        holders[count] = pattern(file) "(" section ")"
    }
}

# The index of the input section that holds an address, or 0; the map lists them in address order.
function holding(address,    low, high, middle) {
    low = 1
    high = count
    while (low <= high) {
        middle = int((low + high) / 2)
        if (address < starts[middle]) {
            high = middle - 1
        } else if (address >= ends[middle]) {
            low = middle + 1
        } else {
            return middle
        }
    }
    return 0
}

# The map: where each input section lies, and its file. An input section's line starts with one
# space, and a long name puts its address, size and file on the next line.
FILENAME == ARGV[1] {
    if (!memoryMap) {
        memoryMap = $0 ~ /^Linker script and memory map/
    } else if ($0 ~ /^\.[^ ]/) {
        output = $1
        waiting = 0
    } else if ($0 ~ /^ \.[^ ]/) {
        section = $1
        waiting = !(NF >= 4 && $2 ~ /^0x/)
        if (!waiting) {
            record($2, $3, $4)
        }
    } else if (waiting && NF == 3 && $1 ~ /^0x/) {
        record($1, $2, $3)
        waiting = 0
    }
    next
}

# The trace: valgrind loads the program at an address of its own, which the first instruction,
# the entry point, gives away.
$1 == "I" || $1 == "L" || $1 == "S" || $1 == "M" {
    split($2, access, ",")
    address = hex(access[1])
    if (!based) {
        if ($1 != "I") {
            next
        }
        base = address - hex(entry)
        based = 1
    }
    i = holding(address - base)
    if (i && !(i in touched)) {
        touched[i] = 1
        order[kindOf[i], ++touchedCount[kindOf[i]]] = holders[i]
    }
}

# Code goes first in the text segment; the others go where their kind's own output section is, but
# read-only data after it, since before it would land in the text segment.
END {
    if (touchedCount[".text"] == 0) {
        print "order-sections.awk: the trace touches no input section of the map's .text" > "/dev/stderr"
        exit 1
    }
    split(".text .rodata .data .bss", kinds, " ")
    for (k = 1; k <= 4; k++) {
        print "SECTIONS {\n  " kinds[k] ".startup-first : {"
        for (i = 1; i <= touchedCount[kinds[k]]; i++) {
            print "    " order[kinds[k], i]
        }
        print "  }\n} INSERT " (kinds[k] == ".rodata" ? "AFTER" : "BEFORE") " " kinds[k] ";"
    }
}
