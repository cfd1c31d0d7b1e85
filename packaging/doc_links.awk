# Rewrites the links of a Markdown document for its copy in the package's
# doc folder, where the installed documents lie side by side under their
# installed names.
#   awk -v dir=FOLDER -v installed='SOURCE=NAME ...' -f doc_links.awk FILE
# FOLDER is the document's folder in the source tree ("" at the top, "docs/"
# for docs/x.md); each SOURCE=NAME pair names a file of the source tree, from
# its top, and the name it is installed under. A link to an installed file
# points at its installed name, and a link text that spells the source path
# ("docs/format.md") becomes that name. A link to any other file of the
# source tree, a developer document, becomes its plain text, and a table row
# that begins with such a link is left out. Links within the page, links to
# other sites and fenced code blocks are copied as they are.

# The path of target, a link from a document in dir, from the top of the
# source tree.
function from_top(target,    parts, n, i, depth, stack, out) {
    n = split(dir target, parts, "/")
    depth = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") {
            if (depth > 0) depth--
            continue
        }
        stack[++depth] = parts[i]
    }
    out = ""
    for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i]
    return out
}

BEGIN {
    n = split(installed, pairs, " ")
    for (i = 1; i <= n; i++) {
        eq = index(pairs[i], "=")
        if (eq < 2) {
            printf "doc_links.awk: not SOURCE=NAME: %s\n", pairs[i] > "/dev/stderr"
            failed = 1
            exit 1
        }
        name[substr(pairs[i], 1, eq - 1)] = substr(pairs[i], eq + 1)
    }
}

/^```/ { fenced = !fenced; print; next }
fenced { print; next }

{
    rest = $0
    out = ""
    first_dropped = 0
    links = 0
    while (match(rest, /\[[^]]*\]\([^)]*\)/)) {
        link = substr(rest, RSTART, RLENGTH)
        mid = index(link, "](")
        text = substr(link, 2, mid - 2)
        target = substr(link, mid + 2, length(link) - mid - 2)
        anchor = ""
        hash = index(target, "#")
        if (hash > 0) {
            anchor = substr(target, hash)
            target = substr(target, 1, hash - 1)
        }
        links++
        if (target == "" || target ~ /^[a-z][a-z0-9+.-]*:/) {
            replaced = link
        } else {
            source = from_top(target)
            if (source in name) {
                if (text == target && text ~ /\//) text = name[source]
                replaced = "[" text "](" name[source] anchor ")"
            } else {
                replaced = text
                if (links == 1 && out substr(rest, 1, RSTART - 1) ~ /^\| *$/) first_dropped = 1
            }
        }
        out = out substr(rest, 1, RSTART - 1) replaced
        rest = substr(rest, RSTART + RLENGTH)
    }
    if (first_dropped) next
    print out rest
}

END { if (failed) exit 1 }
