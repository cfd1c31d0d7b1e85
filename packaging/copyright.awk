# Turns LICENSE (the MIT licence) into the package's machine-readable
# copyright file: the holders from its "Copyright (c)" line, and the licence
# text from "Permission is hereby granted" on, under Debian's name for it.
#   awk -f copyright.awk LICENSE

function die(message) {
    printf "copyright.awk: %s: %s\n", FILENAME, message > "/dev/stderr"
    failed = 1
    exit 1
}

/^Copyright \([cC]\) / && holders == "" { holders = substr($0, 15); next }

/^Permission is hereby granted/ { text = 1 }

text { body[++lines] = $0 }

END {
    if (failed) exit 1
    if (holders == "" || lines == 0) die("not the MIT licence with a copyright line")
    print "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    print "Upstream-Name: quivet"
    print ""
    print "Files: *"
    print "Copyright: " holders
    print "License: Expat"
    while (lines > 0 && body[lines] == "") lines--
    for (i = 1; i <= lines; i++) print (body[i] == "" ? " ." : " " body[i])
}
