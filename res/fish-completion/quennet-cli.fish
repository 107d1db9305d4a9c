# fish completion for quennet-cli: the commands, the options (those that go
# only with get once get is there), their values, and folders after --to.

# Prints the command given so far: the first word that is neither an option
# nor an option's value.
function __quennet_cli_command
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case --service --to --select --password-file --parallel --user --existing --limit-rate --folders-at-once --verify
                set skip 1
            case '-*'
            case '*'
                echo $word
                return
        end
    end
end

function __quennet_cli_no_command
    test -z "$(__quennet_cli_command)"
end

function __quennet_cli_getting
    test "$(__quennet_cli_command)" = get
end

complete -c quennet-cli -f
complete -c quennet-cli -n __quennet_cli_no_command -a list -d 'Print one line per file'
complete -c quennet-cli -n __quennet_cli_no_command -a get -d 'Download the files'

complete -c quennet-cli -s h -l help -d 'Print the help'
complete -c quennet-cli -l version -d 'Print the version'
complete -c quennet-cli -l service -x -d "The storage service's base address"
complete -c quennet-cli -l user -x -d 'The user name for a protected folder'
complete -c quennet-cli -l password-file -r -F -d 'A file whose first line is the password'
complete -c quennet-cli -l json -d 'Print one JSON object a line'
complete -c quennet-cli -s q -l quiet -d 'Print only the summary, with the failures'
complete -c quennet-cli -l folders-at-once -x -d 'How many folders to ask for at once (1 to 32)'
complete -c quennet-cli -l require-tls -d 'An ftp:// folder only over TLS'

complete -c quennet-cli -n __quennet_cli_getting -l to -x -a '(__fish_complete_directories)' -d 'The folder to download into'
complete -c quennet-cli -n __quennet_cli_getting -l select -x -d 'Download only the paths that match the glob'
complete -c quennet-cli -n __quennet_cli_getting -l parallel -x -a '(seq 1 16)' -d 'How many files to fetch at once'
complete -c quennet-cli -n __quennet_cli_getting -l paced -d 'Start the next file on the next 100 ms tick'
complete -c quennet-cli -n __quennet_cli_getting -l existing -x -a 'numbered\t"Keep it, save a numbered copy" skip\t"Leave a file of the listed size and date alone" update\t"Replace one that changed"' -d 'What to do with a file already there'
complete -c quennet-cli -n __quennet_cli_getting -l limit-rate -x -d 'Cap the download speed (bytes a second; k, M, G)'
complete -c quennet-cli -n __quennet_cli_getting -l keep-going -d 'Download what a listing cut at a limit holds'
complete -c quennet-cli -n __quennet_cli_getting -l inhibit -d 'Keep the computer from going to sleep by itself meanwhile'
complete -c quennet-cli -n __quennet_cli_getting -l verify -x -a 'auto require off' -d 'Check each file against the checksums its server publishes'
complete -c quennet-cli -n __quennet_cli_getting -l ignore-free-space -d 'Start the files even without room for them'
