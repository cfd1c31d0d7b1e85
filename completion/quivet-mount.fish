# fish completion for quivet-mount: its options, the device or image, the
# comma-separated -o list and the mount point, as completion/quivet.bash
# completes them. Installed as .../fish/vendor_completions.d/quivet-mount.fish.

# The bridge device nodes that exist; without one, any local path.
function __quivet_mount_devices
    set -l nodes /dev/lx47-kvd* /dev/ttyACM* /dev/ttyUSB*
    if set -q nodes[1]
        printf '%s\n' $nodes
    else
        __fish_complete_path (commandline -ct)
    end
end

# The -o list so far with each option that can come next.
function __quivet_mount_o
    set -l list (string replace -r '[^,]*$' '' -- (commandline -ct))
    for o in ro rw nonotify allow_other allow_root default_permissions auto_unmount
        echo $list$o
    end
end

complete -c quivet-mount -f
complete -c quivet-mount -l device -x -a '(__quivet_mount_devices)' -d 'bridge device node'
complete -c quivet-mount -l image -r -F -d 'image file instead of a bridge'
complete -c quivet-mount -s o -x -a '(__quivet_mount_o)' -d 'mount options'
complete -c quivet-mount -s f -d 'stay in the foreground'
complete -c quivet-mount -s d -d "print FUSE's debug lines"
complete -c quivet-mount -s h -l help -d 'print the help text'
complete -c quivet-mount -l version -d 'print the version'
complete -c quivet-mount -a '(__fish_complete_directories (commandline -ct) "mount point")'
