# bash completion for QevFormatConverter                                   -*- shell-script -*-
#
# The program itself says what may follow a word (QevFormatConverter --complete WORD): its
# options, the device presets, and the sample rates, bit depths and channels of the user's
# own config.json as the program reads it (the built-in ones when that file is not usable).
# Lines "<files>" and "<folders>" ask for names from the file system, which bash completes
# here with its quoting. So this script knows no option of its own.

# Sets REPLY to word without the shell's quoting: 'a b', "a b" and a\ b all give a b.
_QevFormatConverter_unquote()
{
    local word=$1 quote= character i
    REPLY=
    for ((i = 0; i < ${#word}; i++)); do
        character=${word:i:1}
        if [[ $quote == "'" ]]; then
            [[ $character == "'" ]] && quote= || REPLY+=$character
        elif [[ $character == '\' ]] && ((i + 1 < ${#word})); then
            ((i++))
            REPLY+=${word:i:1}
        elif [[ $quote == '"' ]]; then
            [[ $character == '"' ]] && quote= || REPLY+=$character
        elif [[ $character == [\'\"] ]]; then
            quote=$character
        else
            REPLY+=$character
        fi
    done
}

_QevFormatConverter()
{
    local cword=$COMP_CWORD
    local current=${COMP_WORDS[cword]} previous= i
    COMPREPLY=()

    # bash splits "--preset=Vo" into "--preset", "=" and "Vo".
    if [[ $current == = ]]; then
        previous=${COMP_WORDS[cword - 1]}
        current=
    elif ((cword >= 3)) && [[ ${COMP_WORDS[cword - 1]} == = ]]; then
        previous=${COMP_WORDS[cword - 2]}
    elif ((cword >= 2)); then
        previous=${COMP_WORDS[cword - 1]}
    fi

    _QevFormatConverter_unquote "$current"
    current=$REPLY

    local lines=() line words=() names=files options_ended=
    for ((i = 1; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options_ended=1
    done

    if [[ -z $options_ended ]]; then
        _QevFormatConverter_unquote "${COMP_WORDS[0]}"
        local program=$REPLY output
        [[ $program == '~/'* ]] && program=$HOME/${program#'~/'}

        if output=$("$program" --complete "$previous" 2>/dev/null); then
            mapfile -t lines <<<"$output"
            names=
        fi
    fi

    for line in "${lines[@]}"; do
        case $line in
            '<files>') names=files ;;
            '<folders>') names=folders ;;
            '') ;;
            *) [[ $line == "$current"* ]] && words+=("$line") ;;
        esac
    done

    # Options when the word begins with "-", names otherwise; an option's values alone.
    if [[ -n $names && $current != -* ]] || [[ -n $names && ${#words[@]} -eq 0 ]]; then
        compopt -o filenames 2>/dev/null
        if [[ $names == folders ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$current")
        else
            mapfile -t COMPREPLY < <(compgen -f -- "$current")
        fi
    else
        for line in "${words[@]}"; do
            COMPREPLY+=("$(printf '%q' "$line")")
        done
    fi
} && complete -F _QevFormatConverter QevFormatConverter
