# bash completion for terravox-lookup
_terravox_lookup()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
    -d|--data|--data6|--asn|-F|--file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    -f|--format)
        COMPREPLY=($(compgen -W 'tsv csv json nft ipset' -- "$cur"))
        return ;;
    --by)
        COMPREPLY=($(compgen -W 'name code both asn' -- "$cur"))
        return ;;
    --found)
        COMPREPLY=($(compgen -W 'country local not-found invalid country,local country,local,not-found' -- "$cur"))
        return ;;
    -a|--address|--max-age|--threads|--field|-D|--delimiter|--only|--except|--fields|--networks-of)
        return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--address --file --data --data6 --asn --format --lf --raw-csv --in-lines --all --field --delimiter
            --only --except --found --fields --networks-of --cidr --resolve --summary --by --info --max-age --threads --no-cache --help
            --help-all --version' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _terravox_lookup terravox-lookup
