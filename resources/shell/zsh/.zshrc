# Kiv Zova shell integration for interactive zsh: the user's own .zshrc, then marks on every
# prompt with the last exit code, the current folder and where the prompt starts and ends.
# From here on ZDOTDIR is the user's, so zsh reads their .zlogin and keeps their history.
ZDOTDIR=${KIV_USER_ZDOTDIR:-$HOME}
[[ -r "$ZDOTDIR/.zshrc" ]] && . "$ZDOTDIR/.zshrc"

if [[ -z $__KIV_SHELL_INTEGRATION ]]; then
  __KIV_SHELL_INTEGRATION=1

  __kiv_precmd() {
    local code=$?
    printf '\033]133;D;%s\007\033]7;file://%s\007' "$code" "${HOST:-localhost}${PWD}"
    return $code
  }

  __kiv_ps1() {
    local code=$?
    [[ $PS1 == *'133;A'* ]] || PS1=$'%{\e]133;A\a%}'"$PS1"$'%{\e]133;B\a%}'
    return $code
  }

  # Where a command's output starts, printed last before it runs.
  __kiv_preexec() {
    printf '\033]133;C\007'
  }

  # The exit code is taken first and PS1 wrapped last.
  precmd_functions=(__kiv_precmd $precmd_functions __kiv_ps1)
  preexec_functions=($preexec_functions __kiv_preexec)
fi
