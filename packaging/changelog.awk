# Turns CHANGELOG.md into a Debian changelog of a native package.
#   awk -v package=NAME -v version=VERSION -v maintainer='NAME <MAIL>' \
#       -f changelog.awk CHANGELOG.md
# Every "## VERSION (YYYY-MM-DD)" heading starts an entry; each "- " item,
# with the indented lines that go on with it, becomes one "  * " line
# wrapped at 79 columns, without the Markdown backquotes. Other text is left out. Fails when the newest
# heading does not name VERSION, so that a release cannot go out with the
# changes of the one before.

# Day of the week, 0 for Sunday (Sakamoto's method).
function weekday(y, m, d,    t) {
    split("0 3 2 5 0 3 5 1 4 6 2 4", t, " ")
    if (m < 3) y -= 1
    return (y + int(y / 4) - int(y / 100) + int(y / 400) + t[m] + d) % 7
}

function flush_item(    n, words, i, line) {
    if (item == "") return
    gsub(/`/, "", item)
    n = split(item, words, /[ \t]+/)
    line = "  *"
    for (i = 1; i <= n; i++) {
        if (words[i] == "") continue
        if (length(line) + 1 + length(words[i]) > 79 && line !~ /^ +\*?$/) {
            print line
            line = "   "
        }
        line = line " " words[i]
    }
    print line
    item = ""
}

function close_entry() {
    flush_item()
    if (entries > 0) printf "\n -- %s  %s\n", maintainer, date
}

function die(message) {
    printf "changelog.awk: %s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 1
}

BEGIN {
    split("Sun Mon Tue Wed Thu Fri Sat", day_names, " ")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month_names, " ")
}

/^## / {
    if (!match($0, /^## [0-9][0-9A-Za-z.+~]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/))
        die("a release heading is \"## VERSION (YYYY-MM-DD)\"")
    close_entry()
    release = $2
    if (entries == 0 && release != version)
        die("the newest release is " release ", the package is " version)
    split(substr($3, 2, 10), ymd, "-")
    y = ymd[1] + 0; m = ymd[2] + 0; d = ymd[3] + 0
    if (m < 1 || m > 12 || d < 1 || d > 31) die("no such date: " $3)
    date = sprintf("%s, %02d %s %04d 00:00:00 +0000", day_names[weekday(y, m, d) + 1], d,
                   month_names[m], y)
    if (entries > 0) print ""
    printf "%s (%s) unstable; urgency=medium\n\n", package, release
    entries++
    next
}

entries == 0 { next }

/^- / { flush_item(); item = substr($0, 3); next }

/^[ \t]+[^ \t]/ && item != "" { item = item " " $0; next }

{ flush_item() }

END {
    if (failed) exit 1
    if (entries == 0) die("no release heading")
    close_entry()
}
