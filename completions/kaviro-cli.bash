# bash completion for kaviro-cli                           -*- shell-script -*-
# Commands, options, the serial ports `kaviro-cli ports` lists for --port,
# .mot files for FILE. Options take their value as the next word or after '='.

# The serial ports the program being completed lists, one a line, from its
# JSON lines {"kind":"serial","port":"NAME",...}.
_kaviro_cli_ports()
{
    "$1" ports --json 2>/dev/null |
        sed -n 's/^{"kind":"serial","port":"\([^"]*\)".*/\1/p'
}

# The USB HID bridges it lists, from {"kind":"hid","path":"PATH",...}.
_kaviro_cli_bridges()
{
    "$1" ports --json 2>/dev/null |
        sed -n 's/^{"kind":"hid","path":"\([^"]*\)".*/\1/p'
}

_kaviro_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local global='--lang --json -h --help -V --version'
    local valued='-p|--port|--bridge|--kernel-dir|--flash-size|--count|--log|--trace|-o|--lang'

    # The command is the first word that is neither an option nor its value.
    local command='' i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == @($valued) ]]; then
            ((i++))
        elif [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    case $prev in
        --lang)
            COMPREPLY=($(compgen -W 'ja en' -- "$cur"))
            return
            ;;
        -p | --port)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "auto"$'\n'"$(_kaviro_cli_ports "${words[0]}")" -- "$cur"))
            return
            ;;
        --bridge)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_kaviro_cli_bridges "${words[0]}")" -- "$cur"))
            return
            ;;
        --kernel-dir)
            _filedir -d
            return
            ;;
        --log | --trace | -o)
            _filedir
            return
            ;;
        --flash-size | --count)
            return # a number
            ;;
    esac
    $split && return

    local options
    case $command in
        '')
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$global" -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'write check ports image' -- "$cur"))
            fi
            return
            ;;
        write) options='-p --port --hid --bridge --kernel-dir --flash-size --ignore-checksums -q --quiet -v --verbose --watch --count --log --trace' ;;
        check) options='-p --port --hid --kernel-dir' ;;
        image) options='--flash-size --ignore-checksums -o' ;;
        *) options='' ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
    elif [[ $command == @(write|image) ]]; then
        _filedir mot
    fi
} &&
    complete -F _kaviro_cli kaviro-cli

# ex: filetype=sh
