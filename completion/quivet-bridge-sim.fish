# fish completion for quivet-bridge-sim: its options, sizes and fault kinds,
# and the image file, as completion/quivet.bash completes them. Installed as
# .../fish/vendor_completions.d/quivet-bridge-sim.fish.

complete -c quivet-bridge-sim -l link -r -F -d 'also make PATH a link to the terminal'
complete -c quivet-bridge-sim -l create -x -a '8 10 16 32 64' -d 'size in KiB of a new blank image'
complete -c quivet-bridge-sim -l protocol -x -d 'protocol version reported'
complete -c quivet-bridge-sim -l max-transfer -x -d 'largest payload of one exchange'
complete -c quivet-bridge-sim -l firmware -x -d 'firmware version reported'
complete -c quivet-bridge-sim -l capabilities -x -d 'capability bits reported'
complete -c quivet-bridge-sim -l controller-status -x -d 'controller status byte'
# The kinds of --fault, each with its text from the "Fault kinds" list of
# --help (the value it takes first, as "[=N]").
function __quivet_sim_fault_kinds
    printf '%s\t%s\n' \
        magic 'that response header field is wrong' \
        version 'that response header field is wrong' \
        command 'that response header field is wrong' \
        sequence 'that response header field is wrong' \
        crc 'the response crc does not match its payload' \
        status '[=CODE] error status CODE [6], no payload; not carried out' \
        status-payload '[=CODE] error status CODE [6] with the usual payload (one byte for a write or reset); not carried out' \
        long '[=N] N payload bytes [1] more than due (on a write or reset answer, which has none, N bytes)' \
        short '[=N] N payload bytes [1] fewer than due' \
        silent 'no answer at all (the request is still carried out)' \
        half '[=N] only the first N bytes [14] of the answer, then silence' \
        drop 'a write is answered as done and not stored (other requests are left alone)'
end
complete -c quivet-bridge-sim -l fault -x -d 'spoil an answer' -a '(__quivet_sim_fault_kinds)'
complete -c quivet-bridge-sim -l power-cut -x -d 'cut the power after the N-th write'
complete -c quivet-bridge-sim -l delay-us -x -d 'wait before every answer'
complete -c quivet-bridge-sim -l byte-rate -x -d 'model a line of N bytes per second'
complete -c quivet-bridge-sim -l log -r -F -d 'log one line per request'
complete -c quivet-bridge-sim -l stats -r -F -d 'write counts on exit'
complete -c quivet-bridge-sim -l swap -r -F -d 'second cartridge, swapped in on SIGUSR1'
complete -c quivet-bridge-sim -s h -l help -d 'print the usage text'
complete -c quivet-bridge-sim -l version -d 'print the version'
