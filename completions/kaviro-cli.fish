# fish completion for kaviro-cli: commands, options, the serial ports
# `kaviro-cli ports` lists for --port, .mot files for FILE.

# The serial ports the program being completed lists, from its JSON lines
# {"kind":"serial","port":"NAME",...}, and auto.
function __kaviro_cli_ports
    set -l program (commandline -opc)[1]
    echo auto
    $program ports --json 2>/dev/null | string replace -rf '^\{"kind":"serial","port":"([^"]*)".*' '$1'
end

function __kaviro_cli_bridges
    set -l program (commandline -opc)[1]
    $program ports --json 2>/dev/null | string replace -rf '^\{"kind":"hid","path":"([^"]*)".*' '$1'
end

set -l commands write check ports image
set -l target '__fish_seen_subcommand_from write check'
complete -c kaviro-cli -f

complete -c kaviro-cli -n "not __fish_seen_subcommand_from $commands" -a write -d "write a .mot file into the robot's flash"
complete -c kaviro-cli -n "not __fish_seen_subcommand_from $commands" -a check -d 'check port, robot and kernel files without erasing'
complete -c kaviro-cli -n "not __fish_seen_subcommand_from $commands" -a ports -d 'list the serial ports and USB HID bridges'
complete -c kaviro-cli -n "not __fish_seen_subcommand_from $commands" -a image -d 'show (or save) the image of a .mot file'

# Before or after the command.
complete -c kaviro-cli -l lang -x -a 'ja en' -d 'language of the messages'
complete -c kaviro-cli -l json -d 'one JSON object per line, for scripts'
complete -c kaviro-cli -s h -l help -d 'show the help'
complete -c kaviro-cli -s V -l version -d 'show the version'

complete -c kaviro-cli -n $target -s p -l port -x -a '(__kaviro_cli_ports)' -d "the robot's serial port, or auto"
complete -c kaviro-cli -n $target -l hid -d "use the robot's USB HID bridge"
complete -c kaviro-cli -n $target -l kernel-dir -x -a '(__fish_complete_directories)' -d 'where the kernel files lie'

complete -c kaviro-cli -n '__fish_seen_subcommand_from write image' -l flash-size -x -d "size of the robot's flash in bytes"
complete -c kaviro-cli -n '__fish_seen_subcommand_from write image' -l ignore-checksums -d 'accept records whose checksum is wrong'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -s q -l quiet -d 'fewer messages'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -s v -l verbose -d 'more messages'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -l watch -d 'wait for robots and write each one as it is plugged in'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -l count -x -d 'with --watch: end once this many robots were written'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -l log -r -F -d 'append a line per robot to this file'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -l trace -r -F -d 'record every byte of the write in this file'
complete -c kaviro-cli -n '__fish_seen_subcommand_from write' -l bridge -x -a '(__kaviro_cli_bridges)' -d 'the USB HID bridge at this path'
complete -c kaviro-cli -n '__fish_seen_subcommand_from image' -s o -r -F -d 'write the image bytes to a file'

# FILE: .mot files, and directories on the way to them.
function __kaviro_cli_mot_files
    for path in (commandline -ct)*
        if test -d $path
            echo $path/
        else if string match -qir '\.mot$' -- $path
            echo $path
        end
    end
end
complete -c kaviro-cli -n '__fish_seen_subcommand_from write image' -a '(__kaviro_cli_mot_files)'
