# Kiv Zova shell integration for bash, read through --init-file in place of ~/.bashrc.
# Reads the start-up files bash itself would have read, then marks every prompt with the
# last exit code, the current folder and where the prompt starts and ends.

if [ -n "$KIV_ZOVA_LOGIN" ]; then
  unset KIV_ZOVA_LOGIN
  [ -r /etc/profile ] && . /etc/profile
  if [ -r "$HOME/.bash_profile" ]; then
    . "$HOME/.bash_profile"
  elif [ -r "$HOME/.bash_login" ]; then
    . "$HOME/.bash_login"
  elif [ -r "$HOME/.profile" ]; then
    . "$HOME/.profile"
  fi
else
  [ -r /etc/bash.bashrc ] && . /etc/bash.bashrc
  [ -r "$HOME/.bashrc" ] && . "$HOME/.bashrc"
fi

if [ -z "$__KIV_SHELL_INTEGRATION" ]; then
  __KIV_SHELL_INTEGRATION=1

  # The folder; under MSYS its Windows form, converted again only when the folder changed.
  __kiv_where() {
    if [ -z "$MSYSTEM" ]; then
      printf '%s' "$PWD"
      return
    fi
    if [ "$PWD" != "$__kiv_pwd" ]; then
      __kiv_pwd=$PWD
      __kiv_win=$(builtin pwd -W 2>/dev/null) || __kiv_win=$PWD
      case $__kiv_win in
        [A-Za-z]:*) __kiv_win="/$__kiv_win" ;;
      esac
    fi
    printf '%s' "$__kiv_win"
  }

  __kiv_rc() {
    local code=$?
    printf '\033]133;D;%s\007\033]7;file://%s' "$code" "${HOSTNAME:-localhost}"
    __kiv_where
    printf '\007'
    return $code
  }

  __kiv_ps1() {
    local code=$?
    case $PS1 in
      *'133;A'*) ;;
      *) PS1='\[\033]133;A\007\]'"$PS1"'\[\033]133;B\007\]' ;;
    esac
    return $code
  }

  # Where a command's output starts: PS0 is printed after the line is read, before it runs.
  case $PS0 in
    *'133;C'*) ;;
    *) PS0="$PS0"'\033]133;C\007' ;;
  esac

  # The exit code is taken first and PS1 wrapped last. Newlines rather than ";" keep a
  # user's command that ends in ";" valid.
  case $PROMPT_COMMAND in
    *__kiv_rc*) ;;
    *) PROMPT_COMMAND="__kiv_rc${PROMPT_COMMAND:+
$PROMPT_COMMAND}
__kiv_ps1" ;;
  esac
fi
