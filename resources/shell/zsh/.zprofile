# Kiv Zova shell integration for zsh login shells: the user's own .zprofile.
__kiv_dir=$ZDOTDIR
ZDOTDIR=${KIV_USER_ZDOTDIR:-$HOME}
[[ -r "$ZDOTDIR/.zprofile" ]] && . "$ZDOTDIR/.zprofile"
ZDOTDIR=$__kiv_dir
