# bash completion for terravox-make-data (asn-csv: an ASN CSV, which writes asn.dat)
_terravox_make_data()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
    --ranges|--ranges6|--locations|--iso3166-1|--iso3166-3|-o|--output|--output6)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    --from)
        COMPREPLY=($(compgen -W 'tor dbip ip2location geolite2 location mmdb asn-csv' -- "$cur"))
        return ;;
    --export-dir)
        COMPREPLY=($(compgen -d -- "$cur"))
        return ;;
    --export)
        COMPREPLY=($(compgen -W 'mmdb clickhouse cidr-csv' -- "$cur"))
        return ;;
    esac
    # --refresh converts from the sources the database names: no source options beside it.
    local options='--ranges --ranges6 --from --locations --refresh'
    local word
    for word in "${COMP_WORDS[@]}"; do
        case $word in
        --refresh) options='' ;;
        --ranges|--ranges6|--from|--locations) options='--ranges --ranges6 --from --locations' ;;
        esac
    done
    COMPREPLY=($(compgen -W "$options --iso3166-1 --iso3166-3 --output --output6 --export --export-dir --allow-older
        --no-verify --quiet --print-data-dir --print-system-data-dir --print-package-data-dir --system --help
        --version" -- "$cur"))
}
complete -o filenames -F _terravox_make_data terravox-make-data
