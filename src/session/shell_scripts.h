// The init files of the shell integration, as the shells read them.
#pragma once

namespace dvmux::session {

// bash --rcfile: the user's ~/.bashrc, then the hooks. The first hook saves
// the command's status, the user's PROMPT_COMMAND runs as before, and the
// last hook reports the end, the directory and the prompt, and keeps the
// command-line mark at the end of PS1 and the output mark in PS0, even when
// the user's own hook rewrites them.
inline constexpr const char k_bash_init[] = R"BASH(# dvmux shell integration for bash
if [ -r "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi
if [ -z "${__dvmux_hooked-}" ]; then
__dvmux_hooked=1
__dvmux_status=0
__dvmux_save() { __dvmux_status=$?; return $__dvmux_status; }
__dvmux_mark() {
    local dir=${PWD//%/%25}
    dir=${dir//$'\a'/%07}
    dir=${dir//$'\e'/%1B}
    if [ -n "${__dvmux_prompted-}" ]; then printf '\e]133;D;%s\a' "$__dvmux_status"; fi
    __dvmux_prompted=1
    printf '\e]7;file://%s%s\a\e]133;A\a' "${HOSTNAME-}" "$dir"
    case $PS1 in *'\[\e]133;B\a\]') ;; *) PS1=$PS1'\[\e]133;B\a\]' ;; esac
    case ${PS0-} in *$'\e]133;C\a'*) ;; *) PS0=${PS0-}$'\e]133;C\a' ;; esac
    return $__dvmux_status
}
if [ "${BASH_VERSINFO[0]}" -gt 5 ] || { [ "${BASH_VERSINFO[0]}" -eq 5 ] && [ "${BASH_VERSINFO[1]}" -ge 1 ]; }; then
    PROMPT_COMMAND=(__dvmux_save "${PROMPT_COMMAND[@]}" __dvmux_mark)
else
    PROMPT_COMMAND="__dvmux_save"$'\n'"${PROMPT_COMMAND-}"$'\n'"__dvmux_mark"
fi
fi
)BASH";

// zsh reads its startup files from ZDOTDIR, which points here while the shell
// starts: each file reads the user's own file of that name from the user's
// ZDOTDIR (or HOME), and the last one the shell reads puts ZDOTDIR back.
inline constexpr const char k_zsh_enter[] = R"ZSH(# dvmux shell integration for zsh
if [[ -z ${__dvmux_zdotdir-} ]]; then
    __dvmux_zdotdir=$ZDOTDIR
    if [[ -n ${DVMUX_USER_ZDOTDIR+set} ]]; then __dvmux_user_zdotdir=$DVMUX_USER_ZDOTDIR; fi
    unset DVMUX_USER_ZDOTDIR
fi
__dvmux_user_file() {
    if [[ -n ${__dvmux_user_zdotdir+set} ]]; then ZDOTDIR=$__dvmux_user_zdotdir; else unset ZDOTDIR; fi
    local dir=${ZDOTDIR:-$HOME}
    if [[ -r $dir/$1 ]]; then source "$dir/$1"; fi
    if [[ -n ${ZDOTDIR+set} ]]; then __dvmux_user_zdotdir=$ZDOTDIR; else unset __dvmux_user_zdotdir; fi
    ZDOTDIR=$__dvmux_zdotdir
}
__dvmux_leave() {
    if [[ -n ${__dvmux_user_zdotdir+set} ]]; then ZDOTDIR=$__dvmux_user_zdotdir; else unset ZDOTDIR; fi
    unset __dvmux_zdotdir __dvmux_user_zdotdir
    unfunction __dvmux_user_file __dvmux_leave
}
)ZSH";

inline constexpr const char k_zsh_hooks[] = R"ZSH(
if [[ -z ${__dvmux_hooked-} ]]; then
__dvmux_hooked=1
__dvmux_status=0
__dvmux_save() { __dvmux_status=$?; }
__dvmux_mark() {
    local dir=${PWD//\%/%25}
    dir=${dir//$'\a'/%07}
    dir=${dir//$'\e'/%1B}
    if [[ -n ${__dvmux_prompted-} ]]; then printf '\e]133;D;%s\a' $__dvmux_status; fi
    __dvmux_prompted=1
    printf '\e]7;file://%s%s\a\e]133;A\a' "${HOST-}" "$dir"
    [[ $PS1 == *$'%{\e]133;B\a%}' ]] || PS1=$PS1$'%{\e]133;B\a%}'
}
__dvmux_preexec() { printf '\e]133;C\a'; }
precmd_functions=(__dvmux_save $precmd_functions __dvmux_mark)
preexec_functions+=(__dvmux_preexec)
fi
)ZSH";

}  // namespace dvmux::session
