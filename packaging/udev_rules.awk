# Checks every line of a udev rules file, for a udev too old to have
# `udevadm verify`: each rule is a comma-separated list of KEY OP "VALUE";
# each key is one udev knows, with its {attribute} where it takes one, and
# an operator it accepts (matches take == and !=, assignments =, += and the
# like, as udev(7) lists them); each value is in double quotes; each $ or %
# substitution in a value is one udev knows; each GOTO has its LABEL further
# down. Prints one line per fault, FILE:LINE: what is wrong, and exits 1
# when there is any.
#   awk -f udev_rules.awk FILE

BEGIN {
    # The operators each key takes.
    split("ACTION DEVPATH KERNEL KERNELS SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS ATTRS TAGS RESULT CONST TEST", m)
    for (i in m) ops[m[i]] = "== !="
    ops["NAME"] = "== != = :="
    ops["SYMLINK"] = "== != = += -= :="
    ops["ATTR"] = "== != = :="
    ops["SYSCTL"] = "== != = :="
    ops["ENV"] = "== != = += -= :="
    ops["TAG"] = "== != = += -= :="
    ops["PROGRAM"] = "== != ="
    ops["OWNER"] = "= :="
    ops["GROUP"] = "= :="
    ops["MODE"] = "= :="
    ops["SECLABEL"] = "= += :="
    ops["RUN"] = "= += -= :="
    ops["IMPORT"] = "== != ="
    ops["OPTIONS"] = "= += :="
    ops["GOTO"] = "="
    ops["LABEL"] = "="
    # Keys that need an {attribute}, and those that may have one.
    split("ATTR ATTRS ENV CONST SYSCTL SECLABEL IMPORT", m)
    for (i in m) braces[m[i]] = "needs"
    braces["TEST"] = "may"
    braces["RUN"] = "may"
    # The substitutions of values: $name and %c, and those with {argument}.
    split("kernel number devpath id driver major minor result parent name links root sys devnode", m)
    for (i in m) dollars[m[i]] = 1
    split("attr env", m)
    for (i in m) dollar_args[m[i]] = 1
    percents = "knpbdsEMmcPNDLrS%"
    faults = 0
}

function fault(line, what) {
    printf "%s:%d: %s\n", FILENAME, line, what
    faults++
}

# The substitutions in value, on line.
function check_substitutions(value, line, key,    s, c, name) {
    s = value
    while (match(s, /[$%]/)) {
        c = substr(s, RSTART, 1)
        s = substr(s, RSTART + 1)
        if (c == "%") {
            if (s == "" || index(percents, substr(s, 1, 1)) == 0) {
                fault(line, key ": unknown substitution %" substr(s, 1, 1))
                return
            }
            s = substr(s, 2)
            continue
        }
        if (substr(s, 1, 1) == "$") { s = substr(s, 2); continue }
        if (!match(s, /^[a-z]+/)) {
            fault(line, key ": a $ that starts no substitution (write $$ for a dollar)")
            return
        }
        name = substr(s, 1, RLENGTH)
        s = substr(s, RLENGTH + 1)
        if (name in dollar_args) {
            if (!match(s, /^\{[^}]+\}/)) { fault(line, key ": $" name " without {argument}"); return }
            s = substr(s, RLENGTH + 1)
        } else if (!(name in dollars)) {
            fault(line, key ": unknown substitution $" name)
            return
        }
    }
}

# One rule: the text of the line (or the lines it continues on), on line.
function check_rule(s, line,    first, key, name, op, value, n) {
    first = 1
    n = 0
    while (1) {
        sub(/^[ \t]+/, "", s)
        if (s == "") break
        if (!first) {
            if (substr(s, 1, 1) != ",") { fault(line, "a comma is missing before: " s); return }
            s = substr(s, 2)
            sub(/^[ \t]+/, "", s)
            if (s == "") { fault(line, "the rule ends with a comma"); return }
        }
        first = 0
        if (!match(s, /^[A-Z_]+(\{[^}]*\})?/)) { fault(line, "not a key: " s); return }
        key = substr(s, 1, RLENGTH)
        s = substr(s, RLENGTH + 1)
        name = key
        sub(/\{.*/, "", name)
        if (!(name in ops)) { fault(line, "unknown key " name); return }
        if (key ~ /\{/ && !(name in braces)) fault(line, name " takes no {attribute}")
        if (key !~ /\{/ && braces[name] == "needs") fault(line, name " needs an {attribute}")
        if (key ~ /\{\}/) fault(line, name " has an empty {attribute}")
        sub(/^[ \t]+/, "", s)
        if (!match(s, /^(==|!=|\+=|-=|:=|=)/)) { fault(line, key ": no operator"); return }
        op = substr(s, 1, RLENGTH)
        s = substr(s, RLENGTH + 1)
        if (index(" " ops[name] " ", " " op " ") == 0) fault(line, key " does not take " op)
        sub(/^[ \t]+/, "", s)
        if (!match(s, /^"([^"\\]|\\.)*"/)) { fault(line, key ": the value is not in double quotes"); return }
        value = substr(s, 2, RLENGTH - 2)
        s = substr(s, RLENGTH + 1)
        if (name == "GOTO") gotos[value] = gotos[value] " " line
        if (name == "LABEL") {
            if (value in labels) fault(line, "LABEL=\"" value "\" again")
            labels[value] = line
            for (target in gotos) if (target == value) delete gotos[target]
        }
        if (op != "==" && op != "!=" && name != "GOTO" && name != "LABEL") check_substitutions(value, line, key)
        n++
    }
    if (n == 0) fault(line, "an empty rule")
}

{
    if (pending != "") {
        text = pending " " $0
    } else {
        text = $0
        start = FNR
    }
    pending = ""
    if (text ~ /\\$/) { pending = substr(text, 1, length(text) - 1); next }
    if (text ~ /^[ \t]*(#|$)/) next
    check_rule(text, start)
}

END {
    if (pending != "") fault(start, "the last line is continued")
    for (target in gotos) fault(substr(gotos[target], 2) + 0, "GOTO=\"" target "\" has no LABEL after it")
    exit faults > 0
}
