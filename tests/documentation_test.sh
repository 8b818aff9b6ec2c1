#!/usr/bin/env bash
# Every option a command's --help lists (terravox-lookup's --help-all, its
# --help being the common ones on one screen) appears in its man page and in
# its bash completion, long and short form alike; the window and its launcher
# answer --help and --version anywhere.
# Usage: documentation_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source_dir=$2
failures=0

listed() {  # PROGRAM HELP-OPTION: the options the help lists, short and long
    "$bin/$1" "$2" | sed -n 's/^  \(-[A-Za-z0-9]\),\(--[a-z0-9-]*\).*/\1 \2/p; s/^  \(--[a-z0-9-]*\).*/\1/p'
}

check() {  # PROGRAM MAN-PAGE COMPLETION HELP-OPTION
    local program=$1 man=$source_dir/$2 completion=$source_dir/$3 help=$4 options
    options=$(listed "$program" "$help")
    [ -n "$options" ] || { echo "FAIL $program: no options found in $help"; failures=$((failures + 1)); return; }
    for option in $options; do
        # In roff, "-" is written "\-"; a short option must not be the tail of a long one.
        local escaped=${option//-/\\\\-}
        if ! grep -qE -- "(^|[^-])$escaped([^A-Za-z0-9-]|\$)" "$man"; then
            echo "FAIL $program: $option is not in $2"
            failures=$((failures + 1))
        fi
        if [[ $option == --* ]] && ! grep -qE -- "(^|[ '|])$option([ '|)\"]|\$)" "$completion"; then
            echo "FAIL $program: $option is not in $3"
            failures=$((failures + 1))
        fi
    done
    echo "checked $program: $(wc -w <<<"$options") options"
}

# The window and its launcher answer --help and --version without a display.
for program in terravox-locator terravox-locator-launch; do
    for option in --help --version; do
        if ! said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" "$option" 2>&1); then
            echo "FAIL $program $option: status $?: $said"
            failures=$((failures + 1))
        elif ! grep -qE "^(Usage: $program|$program [0-9])" <<<"$said"; then
            echo "FAIL $program $option said: $said"
            failures=$((failures + 1))
        elif ! grep -qF -- "${option//-/\\-}" "$source_dir/ui/terravox-locator.1"; then
            echo "FAIL $program: $option is not in ui/terravox-locator.1"
            failures=$((failures + 1))
        fi
    done
done
echo "checked terravox-locator and terravox-locator-launch: --help and --version"

check terravox-lookup cli/terravox-lookup.1 cli/terravox-lookup.bash --help-all
check terravox-make-data converter/terravox-make-data.1 converter/terravox-make-data.bash --help

# terravox-lookup --help fits one screen: at most 30 lines of at most 80
# columns, naming only options that --help-all lists.
lines=$("$bin/terravox-lookup" --help | wc -l)
widest=$("$bin/terravox-lookup" --help | awk 'length > widest { widest = length } END { print widest + 0 }')
if [ "$lines" -gt 30 ] || [ "$widest" -gt 80 ]; then
    echo "FAIL terravox-lookup --help: $lines lines, $widest columns at the widest (at most 30 and 80)"
    failures=$((failures + 1))
fi
all=$(listed terravox-lookup --help-all)
for option in $(listed terravox-lookup --help); do
    if ! grep -qxF -- "$option" <<<"${all// /$'\n'}"; then
        echo "FAIL terravox-lookup: --help lists $option, which --help-all does not"
        failures=$((failures + 1))
    fi
done
echo "checked terravox-lookup --help: $lines lines, $widest columns at the widest"

[ "$failures" -eq 0 ]
